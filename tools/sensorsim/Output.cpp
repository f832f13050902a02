// Answers and aligned tables.
#include "Output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>

namespace sensorsim {

// Writes text and aligned tables to a stream or into a string, and keeps the same answer as data
// in m_answer, a sequence of text and table blocks. Plain text takes both paths at once: write()
// sends it out and keepText() splits it into lines. A Table collects rows first and computes its
// layout only in print(), which records the raw cells through keepTable() and sends the padded
// lines through write() alone.
Output::Output(std::FILE* stream) : m_stream(stream), m_width(160) {
    struct winsize size;
    // A terminal narrower than 40 columns, or a stream that is no terminal, keeps the width of
    // 160.
    if (isatty(fileno(stream)) && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col >= 40)
        m_width = size.ws_col;
}

Output::Output(std::string* text, size_t width) : m_stream(nullptr), m_text(text), m_width(width) {}

void Output::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up its va_list, so it works on a copy and leaves args for the real
    // formatting.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    std::string text;
    if (length > 0) {
        // vsnprintf also writes a terminating NUL: five characters need a buffer of six, cut back
        // to five afterwards.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    write(text);
    keepText(text);
}

void Output::line(const std::string& text) {
    write(text + "\n");
    keepText(text + "\n");
}

void Output::write(const std::string& text) {
    if (m_text) *m_text += text;
    else std::fwrite(text.data(), 1, text.size(), m_stream);
}

// Lines of text as they come, a line cut by a print that did not end it continued by the next.
void Output::keepText(const std::string& text) {
    if (text.empty()) return;
    // Text after a table opens a new block, which keeps the blocks in the order they were printed.
    if (m_answer.empty() || m_answer.back().table) {
        m_answer.emplace_back();
        m_partLine = false;
    }
    std::vector<std::vector<std::string>>& lines = m_answer.back().rows;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Printing "a\nb" and then "c\n" keeps two lines, "a" and "bc". Each kept line is a row
        // with a single cell.
        if (m_partLine) lines.back().front() += piece;
        else lines.push_back({piece});
        m_partLine = end == std::string::npos;
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void Output::keepTable(const Table& table) {
    AnswerBlock block;
    block.table = true;
    block.columns = table.m_header;
    // Cells are kept without padding or wrapping; a heading becomes a row of one cell, without its
    // heading mark.
    for (const Table::Row& row : table.m_rows) block.rows.push_back(row.cells);
    m_answer.push_back(block);
    m_partLine = false;
}

void Output::flush() {
    if (m_stream) std::fflush(m_stream);
}

Table::Table(std::vector<std::string> header) : m_header(std::move(header)) {}

// Can be called in any column order; columns never named stay left-aligned. A row's last cell is
// not padded, so the setting has no effect on it.
void Table::rightAlign(size_t column) {
    if (m_right.size() <= column) m_right.resize(column + 1, false);
    m_right[column] = true;
}

void Table::add(std::vector<std::string> row) { m_rows.push_back({false, std::move(row)}); }

void Table::addHeading(const std::string& text) { m_rows.push_back({true, {text}}); }

namespace {

// Breaks text after ", " (a list of choices keeps each choice whole), or at blanks when it has no such
// separator, into lines of at most `width` characters; a longer piece stays whole.
std::vector<std::string> wrap(const std::string& text, size_t width) {
    const std::string separator = text.find(", ") != std::string::npos ? ", " : " ";
    std::vector<std::string> pieces;
    size_t pos = 0;
    // The <= lets empty text, or text ending in the separator, yield a final empty piece, so the
    // result always has at least one line and print() may take its front.
    while (pos <= text.size()) {
        const size_t end = text.find(separator, pos);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(pos));
            break;
        }
        // The comma stays with the piece before it; the blank is where the line may break.
        pieces.push_back(text.substr(pos, end - pos) + separator.substr(0, separator.size() - 1));
        pos = end + separator.size();
    }
    std::vector<std::string> lines;
    std::string current;
    for (const std::string& piece : pieces) {
        // The 1 is the blank that joins two pieces. With width 5, "a, b, c" gives "a, b," (2 + 1 +
        // 2 = 5 fits) and then "c".
        if (!current.empty() && current.size() + 1 + piece.size() > width) {
            lines.push_back(current);
            current.clear();
        }
        if (!current.empty()) current += ' ';
        current += piece;
    }
    lines.push_back(current);
    return lines;
}

}  // namespace

void Table::print(Output& out, size_t indent) const {
    out.keepTable(*this);
    // Uses write() rather than Output::line(), which would keep the laid-out text as well, after
    // the table is already kept as data.
    const auto line = [&out](const std::string& text) { out.write(text + "\n"); };
    const size_t width = out.width();
    std::vector<Row> all;
    if (!m_header.empty()) all.push_back({false, m_header});
    all.insert(all.end(), m_rows.begin(), m_rows.end());
    size_t columns = 0;
    for (const Row& row : all) columns = std::max(columns, row.cells.size());
    std::vector<size_t> widths(columns, 0);
    // Headings and each row's last cell do not count towards the widths, so long text there does
    // not push the columns apart. Writing c + 1 < size also copes with a row of no cells, where
    // size - 1 would wrap around.
    for (const Row& row : all)
        if (!row.heading)
            for (size_t c = 0; c + 1 < row.cells.size(); ++c) widths[c] = std::max(widths[c], row.cells[c].size());

    for (size_t r = 0; r < all.size(); ++r) {
        const Row& row = all[r];
        if (row.heading) {
            if (r > 0) line("");
            line(row.cells.front());
            continue;
        }
        // Besides printing a blank line, this keeps empty rows away from the cells.back() calls
        // below.
        if (row.cells.empty()) {
            line("");
            continue;
        }
        std::string text(indent, ' ');
        for (size_t c = 0; c + 1 < row.cells.size(); ++c) {
            const bool right = c < m_right.size() && m_right[c];
            const std::string pad(widths[c] - row.cells[c].size(), ' ');
            text += (right ? pad + row.cells[c] : row.cells[c] + pad) + "  ";
        }
        // On a narrow screen the last column moves below the row rather than into a sliver at its end.
        const size_t kMinRoom = 30;
        // Both tests must hold. At width 80 with 60 characters already used, a last cell of 25
        // moves below (85 > 80), while one of 15 still fits and stays.
        const bool below = row.cells.size() > 1 && text.size() + kMinRoom > width &&
                           text.size() + row.cells.back().size() > width;
        const size_t lastStart = below ? indent + 4 : text.size();
        // Room never drops under 30: width 80 with the cell starting at 40 leaves 40, but on a
        // very narrow width lines may run past the edge.
        const size_t room = width > lastStart + kMinRoom ? width - lastStart : kMinRoom;
        const std::vector<std::string> pieces = wrap(row.cells.back(), room);
        std::string first = below ? text : text + pieces.front();
        while (!first.empty() && first.back() == ' ') first.pop_back();
        line(first);
        // When the cell moved below, the first line held none of it, so the pieces start from 0;
        // otherwise piece 0 is already out. Continuations line up under the cell's start.
        for (size_t i = below ? 0 : 1; i < pieces.size(); ++i) line(std::string(lastStart, ' ') + pieces[i]);
    }
}

}  // namespace sensorsim
