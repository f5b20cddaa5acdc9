// Log lines put into a buffered stream leave it in writes of whole lines.
#include <gtest/gtest.h>

#include <syskit/line_output.h>

#include <string>
#include <vector>

namespace {

// A stream with a small buffer that records each write it makes.
class RecordedStream {
public:
    explicit RecordedStream(size_t bufferSize) : m_buffer(bufferSize)
    {
        cookie_io_functions_t io = {};
        io.write = [](void* self, const char* data, size_t size) -> ssize_t {
            static_cast<RecordedStream*>(self)->m_writes.emplace_back(data, size);
            return ssize_t(size);
        };
        m_stream = fopencookie(this, "w", io);
        setvbuf(m_stream, m_buffer.data(), _IOFBF, m_buffer.size());
    }
    ~RecordedStream()
    {
        if (m_stream)
            fclose(m_stream);
    }
    void put(const std::string& text, bool endLine)
    {
        flockfile(m_stream);
        syskit_put_lines_unlocked(m_stream, text.c_str(), endLine ? 1 : 0);
        funlockfile(m_stream);
    }
    const std::vector<std::string>& writes()
    {
        fflush(m_stream);
        return m_writes;
    }

private:
    std::vector<char> m_buffer;
    std::vector<std::string> m_writes;
    FILE* m_stream = nullptr;
};

// Buffers below 128 bytes make the C library write some text straight
// through, whatever fits; real log buffers are far larger.
constexpr size_t kBufferSize = 256;

struct LineCase {
    const char* name;
    std::vector<size_t> lengths; // of each line, its line end included
    bool endLine;                // the line end added by the call
};

TEST(LineOutput, LinesShorterThanTheBufferAreNeverSplitAcrossWrites)
{
    const LineCase cases[] = {
        {"lines that fill the buffer exactly", {128, 128, 128, 128}, false},
        {"a line one byte too long for what is left", {160, 97, 40}, false},
        {"line end added by the call", {160, 96, 120, 20}, true},
        {"line as long as the buffer", {40, 256, 12}, false},
        {"many short lines", std::vector<size_t>(200, 7), true},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedStream stream(kBufferSize);
        std::string all;
        size_t count = 0;
        for (size_t length : c.lengths) {
            std::string line(length - 1, char('a' + count++ % 26));
            all += line + "\n";
            stream.put(c.endLine ? line : line + "\n", c.endLine);
        }
        std::string joined;
        for (const std::string& w : stream.writes()) {
            ASSERT_FALSE(w.empty());
            EXPECT_EQ(w.back(), '\n') << "a write ends mid-line: " << w;
            joined += w;
        }
        EXPECT_EQ(joined, all);
    }
}

TEST(LineOutput, LineLongerThanTheBufferStillGoesOutWholeAndInOrder)
{
    RecordedStream stream(kBufferSize);
    const std::string first(80, 'x'), longLine(600, 'y');
    stream.put(first + "\n", false);
    stream.put(longLine, true);
    std::string joined;
    const std::vector<std::string>& writes = stream.writes();
    for (const std::string& w : writes)
        joined += w;
    EXPECT_EQ(joined, first + "\n" + longLine + "\n");
    EXPECT_EQ(writes.front(), first + "\n");
}

} // namespace
