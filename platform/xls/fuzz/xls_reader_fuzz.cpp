// libFuzzer target: any bytes as a workbook file, every sheet parsed and every
// cell's text read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xls/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    auto book = xls::WorkBook::openMemory(data, size, "UTF-8", &error);
    if (!book)
        return 0;
    size_t total = 0;
    for (size_t i = 0; i < book->sheetCount(); ++i) {
        total += book->sheet(i).name.size();
        auto sheet = book->workSheet(i);
        if (!sheet->parse())
            continue;
        for (int32_t r = 0; r <= sheet->lastRow() && r < 4096; ++r)
            for (int32_t c = 0; c < sheet->lastCol(); ++c)
                if (const xls::Cell* cell = sheet->cell(uint32_t(r), uint32_t(c)); cell && cell->str())
                    total += cell->text.size();
    }
    return total == size_t(-1); // keeps the reads from being optimised away
}
