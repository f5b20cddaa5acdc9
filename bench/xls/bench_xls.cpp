// Export and import of 1000 room device rows through a real System V segment,
// side by side with python3-xlwt writing and python3-xlrd reading the same
// rows.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <testsupport/temp_dir.h>

#include <string>
#include <vector>

#include <syskit/dev_debug.h>

#include "roomdev/voipbridgeItf_RoomDevList.h"
#include "xls/reader.h"
#include "xls/writer.h"

namespace {

// The result labels in main spell out 1000, so they have to change together with this constant.
constexpr int kRows = 1000;
// Odd, so the median is a real middle sample: index 7 of the 15 sorted times.
constexpr int kRuns = 15;

// Calls fn once per sample with no warm-up call; the median keeps a slow first run or a stray
// interruption from moving the figure. An even count gives the upper of the two middle samples.
// runs must be at least 1, or there is no element to return.
template <class Fn> double medianMs(Fn fn, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The last 99 rows are door stations and the others indoor stations, so both sheets get data. Row
// 900 is the last indoor one, with number 901 on floor 90; rows 901 to 999 are doors numbered 1 to
// 99, all on floor 1.
room_dev_row makeRow(int i)
{
    room_dev_row r{};
    bool door = i >= kRows - 99;
    r.channel_id = i + 1;
    r.indoor_type = door ? 1 : 3;
    r.indoor_floor = door ? 1 : i / 10;
    r.indoor_num = door ? i - (kRows - 99) + 1 : i + 1;
    snprintf(r.device_sn, sizeof r.device_sn, "B%08d", i);
    snprintf(r.cfg_ipaddr, sizeof r.cfg_ipaddr, "10.%d.%d.%d", i / 40000, (i / 200) % 200, i % 200 + 1);
    strcpy(r.cfg_submask, "255.255.255.0");
    strcpy(r.cfg_gateway, "10.9.9.254");
    return r;
}

// Expects exactly kRows rows. Strings are put in without escaping, which works because makeRow
// fills them with letters, digits and dots only; a quote or backslash would break the JSON.
std::string rowsJson(const room_dev_row* rows)
{
    std::string out = "[";
    for (int i = 0; i < kRows; ++i) {
        char buf[512];
        snprintf(buf, sizeof buf,
                 "%s{\"indoor_type\": %d, \"indoor_floor\": %d, \"indoor_num\": "
                 "%d, \"device_sn\": \"%s\", "
                 "\"cfg_ipaddr\": \"%s\", \"cfg_submask\": \"%s\", "
                 "\"cfg_gateway\": \"%s\"}",
                 i ? ", " : "", rows[i].indoor_type, rows[i].indoor_floor, rows[i].indoor_num, rows[i].device_sn,
                 rows[i].cfg_ipaddr, rows[i].cfg_submask, rows[i].cfg_gateway);
        out += buf;
    }
    return out + "]";
}

// True only when the command could be started and exited with status 0. Its standard error is not
// captured and goes where this program's own goes.
bool run(const std::string& command, std::string* out = nullptr)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return false;
    char buf[4096];
    size_t n;
    std::string text;
    // Read to the end even when the caller wants no output: a command that fills the pipe would
    // block, or fail on writing once the pipe is closed.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    if (out)
        *out = text;
    return pclose(p) == 0;
}

// Takes the number after the first colon that follows key, so {"xlwt_ms": 52.5} gives 52.5. The
// first occurrence wins, so a key must not be part of an earlier one. A missing key gives -1,
// which report shows as a missed goal.
double jsonNumber(const std::string& text, const char* key)
{
    size_t at = text.find(key);
    return at == std::string::npos ? -1 : atof(text.c_str() + text.find(':', at) + 1);
}

// What bench_peers.py has xlwt write: the same rows, header rows and one cell
// format.
bool writeWithLayer(const room_dev_row* rows, const std::string& path)
{
    xls::Workbook book;
    xls::Font* font = book.addFont("Arial");
    font->setHeight(240);
    // One format object serves all title and data cells, so the cost of creating formats is not
    // multiplied by the rows.
    xls::Format* data = book.addFormat(font);
    data->setHAlign(xls::HAlign::Right);
    data->setVAlign(xls::VAlign::Centre);
    data->setWrap(true);
    for (xls::Side s : {xls::Side::Left, xls::Side::Right, xls::Side::Top, xls::Side::Bottom})
        data->setBorder(s, xls::Border::Thin);
    const char* names[] = {"Indoor Station", "Door Station"};
    xls::Worksheet* sheets[2];
    // Each sheet's next free row. Rows 0 and 1 hold the merged note and heading and row 2 the
    // titles, so data starts at 3.
    uint32_t next[2] = {3, 3};
    for (int i = 0; i < 2; ++i) {
        sheets[i] = book.addSheet(names[i]);
        sheets[i]->merge(0, 0, 0, 8);
        sheets[i]->label(0, 0, std::string(names[i]) + " note");
        sheets[i]->merge(1, 0, 1, 8);
        sheets[i]->label(1, 0, std::string(names[i]) + " List");
        for (int c = 0; c < 9; ++c)
            sheets[i]->label(2, c, "title", data);
    }
    for (int i = 0; i < kRows; ++i) {
        // Indoor type 3 goes to the first sheet and anything else to the second, which makes 901
        // and 99 rows here.
        int s = rows[i].indoor_type == 3 ? 0 : 1;
        // A counter for each sheet keeps its rows without gaps, whatever the order of types in the
        // input.
        uint32_t r = next[s]++;
        xls::Worksheet* sh = sheets[s];
        sh->label(r, 0, names[s], data);
        sh->label(r, 1, rows[i].device_sn, data);
        sh->blank(r, 2, data);
        sh->blank(r, 3, data);
        sh->number(r, 4, rows[i].indoor_floor, data);
        sh->number(r, 5, rows[i].indoor_num, data);
        sh->label(r, 6, rows[i].cfg_ipaddr, data);
        sh->label(r, 7, rows[i].cfg_submask, data);
        sh->label(r, 8, rows[i].cfg_gateway, data);
    }
    return book.dump(path);
}

// What bench_peers.py has xlrd read: every sheet, every cell's value.
size_t readWithLayer(const std::string& path)
{
    std::string error;
    auto book = xls::WorkBook::open(path, "UTF-8", &error);
    size_t count = 0;
    // A workbook that fails to open gives a count of 0, and a sheet that fails to parse adds
    // nothing; main notices both by the count being too low.
    for (size_t i = 0; book && i < book->sheetCount(); ++i) {
        auto sheet = book->workSheet(i);
        if (!sheet->parse())
            continue;
        for (int32_t r = 0; r <= sheet->lastRow(); ++r)
            for (int32_t c = 0; c < sheet->lastCol(); ++c)
                if (const xls::Cell* cell = sheet->cell(uint32_t(r), uint32_t(c)); cell && cell->str())
                    ++count;
    }
    return count;
}

// Both figures are times, so the peer's is divided by ours: 2 ms against 30 ms is 15.0x. The line
// goes to standard error because main sends standard output to /dev/null. A missed goal is only
// printed and does not change the exit status.
void report(const char* what, double ours, const char* peer, double theirs, double goal)
{
    double ratio = theirs / ours;
    fprintf(stderr, "%-22s ours %8.2f ms   %s %8.2f ms   %6.1fx faster   goal >= %4.1fx: %s\n", what, ours, peer,
            theirs, ratio, goal, ratio >= goal ? "met" : "MISSED");
}

// What the import's debug lines cost alone: as many lines of the same shape
// as the import of kRows rows writes (one per row, one per cell, three per
// password check).
double debugLinesMs()
{
    // One line for the row, nine for its cells and two checks of three lines make 16 a row, 16000
    // a run. The row number is r + 4 because sheets count from 1 and three heading rows come
    // first.
    return medianMs(
        [] {
            for (int r = 0; r < kRows; ++r) {
                DEV_DEBUG(DEBUG_INFO, MOD_VOIPBRIDGE, "row %d.\n", r + 4);
                for (int c = 0; c < 9; ++c)
                    DEV_DEBUG(DEBUG_INFO, MOD_VOIPBRIDGE, "row %d, col %d, contents %s\n", r + 4, c + 1, "10.0.0.1");
                for (int p = 0; p < 2; ++p) {
                    DEV_DEBUG(DEBUG_INFO, MOD_VOIPBRIDGE, "iUserNameLen[%d]  iPasswdLen[%d]\n", 5, 8);
                    DEV_DEBUG(
                        DEBUG_INFO, MOD_VOIPBRIDGE,
                        "bHaveNumber[%d]  bHaveLetter[%d]  bHaveUpperLetter[%d]  bHaveOther[%d]  iTypeCount[%d]\n", 1,
                        1, 0, 0, 2);
                    DEV_DEBUG(DEBUG_INFO, MOD_VOIPBRIDGE, "the level of the passwd is [%d]\n", 1);
                }
            }
        },
        kRuns);
}

} // namespace

// The steps feed each other: the rows in the segment are exported, a script fills in the exported
// workbook, and that filled file is what the import, the reader and the peer are all timed on.
// Failures are collected in status and ok and judged once, after the segment is gone.
int main()
{
    testsupport::TempDir folder("bench_xls");
    const std::string& dir = folder.path();
    if (dir.empty())
        return 1;
    // ftok needs an existing path, so the folder is made first. IPC_EXCL turns a key already in
    // use into an error instead of attaching to a foreign segment.
    key_t key = ftok(dir.c_str(), 'B');
    size_t bytes = kRows * sizeof(room_dev_row);
    int id = shmget(key, bytes, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0)
        return 1;
    auto* rows = static_cast<room_dev_row*>(shmat(id, nullptr, 0));
    for (int i = 0; i < kRows; ++i)
        rows[i] = makeRow(i);
    // Taken before the import, which is given the same segment, so the peers get the rows just as
    // makeRow built them.
    std::string json = rowsJson(rows);
    FILE* f = fopen((dir + "/rows.json").c_str(), "w");
    fputs(json.c_str(), f);
    fclose(f);

    // The units log to standard output; the results go to standard error.
    fflush(stdout);
    if (!freopen("/dev/null", "w", stdout))
        return 1;

    roomdev_station station{kRoomDevLanguageEnglish, 1, 0, "Q12345678"};
    devicelist_export_req ex{};
    snprintf(ex.export_path, sizeof ex.export_path, "%s/export.xls", dir.c_str());
    ex.export_num = kRows;
    // The request names the segment by key and length, not by this process's pointer, so the
    // segment has to exist until the last export and import are over.
    ex.shm_key = int32_t(key);
    ex.shm_len = int32_t(bytes);
    int status = 0;
    // The statuses are or-ed together, so one failed run out of 15 still shows at the end.
    double export_ms = medianMs([&] { status |= saveExcelFromRoomDevDB(&ex, &station); }, kRuns);

    std::string scripts = ROOMDEV_SCRIPT_DIR;
    std::string filled = dir + "/filled.xls";
    // The script runs only when all exports succeeded, as it works on the exported file.
    bool ok = status == 0 && run("/usr/bin/python3 " + scripts + "/roomdev_fill.py " + ex.export_path + " " + filled);
    devicelist_import_req im{};
    snprintf(im.import_path, sizeof im.import_path, "%s", filled.c_str());
    snprintf(im.report_path, sizeof im.report_path, "%s/report.xls", dir.c_str());
    im.shm_key = ex.shm_key;
    im.shm_len = ex.shm_len;
    devicelist_import_res res{};
    // res is overwritten by each run, so the count checked below is that of the last one.
    double import_ms = medianMs([&] { status |= saveDBFromRoomDevExcel(&im, &res, &station); }, kRuns);
    double debug_ms = debugLinesMs();
    ok = ok && status == 0 && res.succ_num == kRows;

    std::string layer_file = dir + "/layer.xls";
    // The write stands left of && so that it runs in every sample. The other way round, one
    // failure would skip the later writes and their times would be near zero.
    double write_ms = medianMs([&] { ok = writeWithLayer(rows, layer_file) && ok; }, kRuns);
    size_t cells = 0;
    double read_ms = medianMs([&] { cells = readWithLayer(filled); }, kRuns);
    // More than 7000 cells with text must be found; a read that skipped the data would otherwise
    // pass as a very fast one.
    ok = ok && cells > size_t(kRows) * 7;

    std::string peers;
    // The 5 passed here belongs with the "median of 5" printed below.
    ok = ok && run("/usr/bin/python3 " + std::string(BENCH_XLS_DIR) + "/bench_peers.py " + dir + "/rows.json " + dir +
                       "/xlwt.xls " + filled + " 5",
                   &peers);
    // Detached and removed before ok is tested, so a failed run cleans up as well: a System V
    // segment outlives the process that made it. rows is not usable from here on.
    shmdt(rows);
    shmctl(id, IPC_RMID, nullptr);
    if (!ok) {
        fprintf(stderr, "bench_xls: a run failed (status %d, %d rows stored)\n", status, res.succ_num);
        return 1;
    }
    fprintf(stderr,
            "%d rows, median of %d runs (python: median of 5, interpreter start "
            "not counted)\n",
            kRows, kRuns);
    double xlwt_ms = jsonNumber(peers, "xlwt_ms"), xlrd_ms = jsonNumber(peers, "xlrd_ms");
    fprintf(stderr, "the .xls layer alone, the same work as the peers:\n");
    report("write 1000 rows", write_ms, "xlwt", xlwt_ms, 10);
    report("read 1000 rows", read_ms, "xlrd", xlrd_ms, 15);
    fprintf(stderr, "DeviceList export and import (validation, error report, "
                    "debug log included):\n");
    // Compared with the same peer times as the bare layer, although validation and logging come on
    // top here.
    report("export", export_ms, "xlwt", xlwt_ms, 10);
    report("import", import_ms, "xlrd", xlrd_ms, 3);
    // The debug lines were timed on their own, so this is an estimate of their share: 2 ms beside
    // an import of 10 ms prints 20%.
    fprintf(stderr, "of the import, its debug lines (16 a row) alone: %.2f ms (%.0f%%)\n", debug_ms,
            100 * debug_ms / import_ms);
    return 0;
}
