// Where the answers go (a stream of their own, apart from the library's diagnostics) and aligned tables.
#ifndef SENSORSIM_OUTPUT_H
#define SENSORSIM_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

namespace sensorsim {

// The program's answers. The library prints diagnostics on standard output, so the answers are written
// through a duplicate of the original descriptor 1, taken before fd 1 is pointed elsewhere.
class Output {
public:
    explicit Output(std::FILE* stream);
    // Answers collected in a text, for a client of the server: `width` is the client's page width.
    Output(std::string* text, size_t width);
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void line(const std::string& text);
    void flush();
    // Columns to fill: the terminal's width when the answers go to one, else a wide page.
    size_t width() const { return m_width; }

private:
    std::FILE* m_stream;
    std::string* m_text = nullptr;
    size_t m_width;
};

// Rows of cells printed in columns. Right-aligned columns suit numbers; the last column is never padded.
class Table {
public:
    explicit Table(std::vector<std::string> header = {});
    void rightAlign(size_t column);
    void add(std::vector<std::string> row);
    // A line of its own between rows, printed without indent after a blank line; it sets no column width.
    void addHeading(const std::string& text);
    bool empty() const { return m_rows.empty(); }
    // Every row indented by `indent` blanks; the last column wraps at the output's width, continuation lines
    // aligned under it.
    void print(Output& out, size_t indent = 0) const;

private:
    std::vector<std::string> m_header;
    struct Row {
        bool heading;
        std::vector<std::string> cells;
    };
    std::vector<Row> m_rows;
    std::vector<bool> m_right;
};

}  // namespace sensorsim

#endif
