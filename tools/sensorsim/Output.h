// Where the answers go (a stream of their own, apart from the library's diagnostics) and aligned tables, kept
// as data too: the text is one rendering of a command's answer, the control panel's JSON another.
#ifndef SENSORSIM_OUTPUT_H
#define SENSORSIM_OUTPUT_H

#include <cstdio>
#include <string>
#include <vector>

namespace sensorsim {

class Table;

// A part of a command's answer: a table (its columns, empty for a table of fields, and its rows; a heading
// is a row of one cell) or lines of text.
struct AnswerBlock {
    bool table = false;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;  // a table's rows, or the lines, one cell each
};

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
    // What was answered so far, as data.
    const std::vector<AnswerBlock>& answer() const { return m_answer; }

private:
    friend class Table;
    void write(const std::string& text);  // to the stream or the text, without keeping it as data
    void keepText(const std::string& text);
    void keepTable(const Table& table);

    std::FILE* m_stream;
    std::string* m_text = nullptr;
    size_t m_width;
    std::vector<AnswerBlock> m_answer;
    bool m_partLine = false;  // the last kept line waits for the rest of its text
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
    friend class Output;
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
