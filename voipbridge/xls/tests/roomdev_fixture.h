// Test fixtures of the room device list: a real System V segment for the rows
// and workbooks described in code, written by python3-xlwt.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "roomdev/voipbridgeItf_RoomDevList.h"

namespace roomdevtest {

// A segment of the given number of rows, keyed from a folder, removed at the end.
class Segment {
public:
    Segment(const std::string& key_path, size_t rows);
    ~Segment();
    int32_t key() const { return key_; }
    int32_t length() const { return int32_t(bytes_); }
    room_dev_row* rows() { return rows_; }
    void clear();

private:
    int32_t key_ = -1;
    int id_ = -1;
    size_t bytes_ = 0;
    room_dev_row* rows_ = nullptr;
};

// Cells: "#<number>" a number cell, "~" no cell, "" a blank cell, else text.
using SheetRows = std::vector<std::vector<std::string>>;
struct SheetSpec {
    std::string name;
    SheetRows rows;
};
using BookSpec = std::vector<SheetSpec>;

// Writes every workbook into dir with xlwt; false when python fails.
bool writeBooks(const std::map<std::string, BookSpec>& books, const std::string& dir);

// Header rows (note, title, column titles) of the station's layouts.
SheetRows enIndoorHeader();
SheetRows enDoorHeader();
SheetRows enDecoderHeader();
SheetRows cnIndoorHeader();
SheetRows cnDoorHeader();

// A sheet: its header rows, then the data rows.
SheetSpec sheet(const std::string& name, SheetRows header, const SheetRows& data);

roomdev_station englishStation(int32_t decoder = 0);
roomdev_station chineseStation(int32_t decoder = 0);

} // namespace roomdevtest
