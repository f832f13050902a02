// Flash files, the stored key/value sets, the style documents (merge, dynamic parameters, factory set) and detail fields.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <tinyxml.h>

#include "DeviceFile.h"
#include "MachineInfo.h"
#include "ModuleConfigure.h"
#include "SensorCount.h"
#include "SensorDebug.h"
#include "SensorFile.h"
#include "SensorDecimal.h"
#include "SensorTypes.h"
#include "ia_ioctrl.h"

namespace {

const char* const kVersionFile = SNS_VERSION_FILE;
const char* const kSchemeFileFormat = SNS_SCHEME_FILE_FORMAT;
const char* const kMergedStyleFile = SNS_MERGED_STYLE_FILE;

// The merge looks a detail field up into a buffer of this size, so at most 9 characters take part.
const u32 kFieldValueSize = 10;

// The C library's decimal reading: blanks skipped, optional sign, digits up to the first other character;
// beyond the int range clamped, as on the board.
int decimalValue(const char* text) { return decimalToInt(text); }

// --- Limits of a style or diversity document, checked before the XML parser sees it. The parser and every
// walk over the tree recurse once per level: a deep document from a damaged flash would exhaust the stack at
// start-up, a huge one the memory. The check follows the parser's own reading of the markup, step by step
// with TinyXML's own lexical steps (white space, names, quoted values, text with its entities and
// multi-byte characters), so that it counts exactly the elements TinyXML builds and refuses nothing else:
// for every document within the limits the parse is TinyXML's alone. Where TinyXML stops reading (an error,
// or the end of what it takes), the check stops too.
const size_t kMaxDocumentDepth = 256;
const size_t kMaxDocumentSize = 4u * 1024u * 1024u;  // bytes, as stored and as printed
const TiXmlEncoding kUtf8 = TIXML_ENCODING_UTF8;

// TinyXML's lexical steps, which it keeps for its node parsers.
class ParserSteps : public TiXmlBase {
public:
    using TiXmlBase::IsAlpha;
    using TiXmlBase::IsWhiteSpace;
    using TiXmlBase::ReadName;
    using TiXmlBase::ReadText;
    using TiXmlBase::SkipWhiteSpace;
    using TiXmlBase::StringEqual;
};

const char* skipBlanks(const char* p) { return ParserSteps::SkipWhiteSpace(p, kUtf8); }
bool startsWithMarkup(const char* p, const char* tag, bool ignoreCase = false)
{
    return p != NULL && *p != '\0' && ParserSteps::StringEqual(p, tag, ignoreCase, kUtf8);
}

enum NodeKind { NODE_NONE, NODE_DECLARATION, NODE_COMMENT, NODE_CDATA, NODE_UNKNOWN, NODE_ELEMENT };

// The kind of node the parser makes of the markup at p (TiXmlNode::Identify).
NodeKind nodeKindAt(const char* p)
{
    p = skipBlanks(p);
    if (p == NULL || *p != '<') return NODE_NONE;
    if (startsWithMarkup(p, "<?xml", true)) return NODE_DECLARATION;
    if (startsWithMarkup(p, "<!--")) return NODE_COMMENT;
    if (startsWithMarkup(p, "<![CDATA[")) return NODE_CDATA;
    if (startsWithMarkup(p, "<!")) return NODE_UNKNOWN;
    if (ParserSteps::IsAlpha((unsigned char)p[1], kUtf8) || p[1] == '_') return NODE_ELEMENT;
    return NODE_UNKNOWN;
}

// One pass over a document: the element depth as the parser builds it, and where it went over the limit.
class LimitScan {
public:
    LimitScan() : m_depth(0), m_maxDepth(0), m_tooDeepAt(NULL), m_open() {}

    // Follows the document from its start; false when it nests deeper than the limit.
    bool run(const char* text);
    size_t maxDepth() const { return m_maxDepth; }
    const char* tooDeepAt() const { return m_tooDeepAt; }

private:
    struct Name {
        const char* begin;
        size_t length;
    };

    const char* attribute(const char* p, Name* name);
    const char* startTag(const char* p, bool* open);
    const char* endTag(const char* p);
    const char* comment(const char* p);
    const char* unknown(const char* p);
    const char* cdata(const char* p);
    const char* declaration(const char* p);
    const char* text(const char* p);
    const char* node(NodeKind kind, const char* p);

    size_t m_depth;
    size_t m_maxDepth;
    const char* m_tooDeepAt;
    Name m_open[kMaxDocumentDepth];  // the open elements' names, outermost first
    std::vector<Name> m_attributes;  // of the start tag being read
    std::string m_scratch;           // what TinyXML's steps read into
};

// TiXmlAttribute::Parse: a name, "=", a value in quotes (read as text, so a multi-byte character may take
// the closing quote with it) or without (up to a blank, "/" or ">"; a quote inside ends the parse).
const char* LimitScan::attribute(const char* p, Name* name)
{
    p = skipBlanks(p);
    if (p == NULL || *p == '\0') return NULL;
    name->begin = p;
    p = ParserSteps::ReadName(p, &m_scratch, kUtf8);
    if (p == NULL || *p == '\0') return NULL;
    name->length = (size_t)(p - name->begin);
    p = skipBlanks(p);
    if (p == NULL || *p != '=') return NULL;
    p = skipBlanks(p + 1);
    if (p == NULL || *p == '\0') return NULL;
    if (*p == '\'') return ParserSteps::ReadText(p + 1, &m_scratch, false, "'", false, kUtf8);
    if (*p == '"') return ParserSteps::ReadText(p + 1, &m_scratch, false, "\"", false, kUtf8);
    while (*p != '\0' && !ParserSteps::IsWhiteSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"') return NULL;
        ++p;
    }
    return p;
}

// TiXmlElement::Parse up to the end of the start tag: past "/>" (open false) or ">" (open true), or NULL
// where the parser stops. The element's name is pushed by the caller.
const char* LimitScan::startTag(const char* p, bool* open)
{
    p = skipBlanks(p);
    if (p == NULL || *p != '<') return NULL;
    p = skipBlanks(p + 1);
    Name& name = m_open[m_depth - 1];
    name.begin = p;
    p = p != NULL ? ParserSteps::ReadName(p, &m_scratch, kUtf8) : NULL;
    if (p == NULL || *p == '\0') return NULL;
    name.length = (size_t)(p - name.begin);
    m_attributes.clear();
    for (;;) {
        p = skipBlanks(p);
        if (p == NULL || *p == '\0') return NULL;
        if (*p == '/') {
            *open = false;
            return p[1] == '>' ? p + 2 : NULL;
        }
        if (*p == '>') {
            *open = true;
            return p + 1;
        }
        Name attr;
        p = attribute(p, &attr);
        if (p == NULL || *p == '\0') return NULL;
        // An attribute given twice ends the parse.
        for (size_t i = 0; i < m_attributes.size(); ++i) {
            if (m_attributes[i].length == attr.length && memcmp(m_attributes[i].begin, attr.begin, attr.length) == 0)
                return NULL;
        }
        m_attributes.push_back(attr);
    }
}

// The end tag of the innermost open element: "</name", blanks, ">".
const char* LimitScan::endTag(const char* p)
{
    const Name& name = m_open[m_depth - 1];
    if (strncmp(p + 2, name.begin, name.length) != 0) return NULL;
    p = skipBlanks(p + 2 + name.length);
    return p != NULL && *p == '>' ? p + 1 : NULL;
}

// TiXmlComment::Parse: to the first "-->", byte by byte; an open comment takes the rest of the text.
const char* LimitScan::comment(const char* p)
{
    p = skipBlanks(p) + 4;
    while (*p != '\0' && !startsWithMarkup(p, "-->")) ++p;
    return *p != '\0' ? p + 3 : p;
}

// TiXmlUnknown::Parse: to the first ">", byte by byte.
const char* LimitScan::unknown(const char* p)
{
    p = skipBlanks(p) + 1;
    while (*p != '\0' && *p != '>') ++p;
    return *p == '>' ? p + 1 : p;
}

// TiXmlText::Parse of a CDATA section: to the first "]]>", byte by byte.
const char* LimitScan::cdata(const char* p)
{
    p += 9;
    while (*p != '\0' && !startsWithMarkup(p, "]]>")) ++p;
    return ParserSteps::ReadText(p, &m_scratch, false, "]]>", false, kUtf8);
}

// TiXmlDeclaration::Parse: its version, encoding and standalone values read as attributes, any other word
// skipped up to a blank or ">", which ends it.
const char* LimitScan::declaration(const char* p)
{
    p = skipBlanks(p) + 5;
    while (p != NULL && *p != '\0') {
        if (*p == '>') return p + 1;
        p = skipBlanks(p);
        if (startsWithMarkup(p, "version", true) || startsWithMarkup(p, "encoding", true) ||
            startsWithMarkup(p, "standalone", true)) {
            Name ignored;
            p = attribute(p, &ignored);
        } else {
            while (p != NULL && *p != '\0' && *p != '>' && !ParserSteps::IsWhiteSpace(*p)) ++p;
        }
    }
    return NULL;
}

// TiXmlText::Parse of an element's text: to the next "<" as text is read (entities and multi-byte
// characters included); NULL when it runs to the end.
const char* LimitScan::text(const char* p)
{
    p = ParserSteps::ReadText(p, &m_scratch, true, "<", false, kUtf8);
    return p != NULL && *p != '\0' ? p - 1 : NULL;
}

const char* LimitScan::node(NodeKind kind, const char* p)
{
    switch (kind) {
    case NODE_DECLARATION: return declaration(p);
    case NODE_COMMENT: return comment(p);
    case NODE_CDATA: return cdata(p);
    case NODE_UNKNOWN: return unknown(p);
    case NODE_ELEMENT: break;
    case NODE_NONE: return NULL;
    }
    // Each element the parser meets is made and linked, whether or not its parse then succeeds.
    if (m_depth == kMaxDocumentDepth) {
        m_tooDeepAt = p;
        return NULL;
    }
    ++m_depth;
    if (m_depth > m_maxDepth) m_maxDepth = m_depth;
    bool open = false;
    p = startTag(p, &open);
    if (p != NULL && !open) --m_depth;
    return p;
}

// TiXmlDocument::Parse and TiXmlElement::ReadValue in one loop, the open elements on a stack of their own
// instead of the parser's recursion.
bool LimitScan::run(const char* p)
{
    p = skipBlanks(p);
    while (p != NULL && *p != '\0') {
        if (m_depth == 0) {
            // At the top only markup counts; text ends what the parser takes.
            const NodeKind kind = nodeKindAt(p);
            if (kind == NODE_NONE) break;
            p = node(kind, p);
        } else if (*p != '<') {
            p = text(p);
        } else if (startsWithMarkup(p, "</")) {
            p = endTag(p);
            if (p != NULL) --m_depth;
        } else {
            p = node(nodeKindAt(p), p);
        }
        p = skipBlanks(p);
    }
    return m_tooDeepAt == NULL;
}

}  // namespace

bool withinDocumentLimits(const char* text, std::string& reason, size_t* depth)
{
    char detail[160];
    const size_t length = strlen(text);
    *depth = 0;
    if (length > kMaxDocumentSize) {
        snprintf(detail, sizeof detail, "%lu bytes, larger than %lu", (unsigned long)length,
                 (unsigned long)kMaxDocumentSize);
        reason = detail;
        return false;
    }
    LimitScan scan;
    const bool within = scan.run(text);
    *depth = scan.maxDepth();
    if (!within) {
        snprintf(detail, sizeof detail, "nested deeper than %lu levels at byte %lu", (unsigned long)kMaxDocumentDepth,
                 (unsigned long)(scan.tooDeepAt() - text));
        reason = detail;
    }
    return within;
}

// Zero bytes that TinyXML may read past the end of a text that ends inside a multi-byte character.
const size_t kParserSpareBytes = 4;

// Whether the text ends inside a multi-byte UTF-8 character: one of its last three bytes announces more
// bytes than follow it (a lead byte announces 2 from 0xC0, 3 from 0xE0, 4 from 0xF0).
bool endsInsideCharacter(const char* text)
{
    const size_t length = strlen(text);
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        const unsigned char c = (unsigned char)text[length - back];
        const size_t announced = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (announced > back) return true;
    }
    return false;
}

// The length of a document as TiXmlPrinter prints it (four blanks of indentation a level, a line end after
// each line), counted without printing it, from TinyXML's own printing of every attribute, declaration and
// text.
class PrintedLength : public TiXmlVisitor {
public:
    PrintedLength() : m_length(0), m_depth(0), m_simpleText(false) {}
    size_t length() const { return m_length; }

    bool VisitEnter(const TiXmlElement& element, const TiXmlAttribute* first) override
    {
        indent();
        m_length += 1 + strlen(element.Value());
        for (const TiXmlAttribute* attribute = first; attribute != NULL; attribute = attribute->Next()) {
            m_scratch.clear();
            attribute->Print(NULL, 0, &m_scratch);
            m_length += 1 + m_scratch.size();
        }
        const TiXmlNode* child = element.FirstChild();
        if (child == NULL) {
            m_length += 3;  // " />"
            lineBreak();
        } else {
            m_length += 1;
            // A lone text child stays on the element's line.
            m_simpleText = child->ToText() != NULL && element.LastChild() == child && !child->ToText()->CDATA();
            if (!m_simpleText) lineBreak();
        }
        ++m_depth;
        return true;
    }
    bool VisitExit(const TiXmlElement& element) override
    {
        --m_depth;
        if (element.FirstChild() == NULL) return true;
        if (m_simpleText)
            m_simpleText = false;
        else
            indent();
        m_length += 3 + strlen(element.Value());  // "</" name ">"
        lineBreak();
        return true;
    }
    bool Visit(const TiXmlDeclaration& declaration) override
    {
        indent();
        m_scratch.clear();
        declaration.Print(NULL, 0, &m_scratch);
        m_length += m_scratch.size();
        lineBreak();
        return true;
    }
    bool Visit(const TiXmlText& text) override
    {
        if (text.CDATA()) {
            indent();
            m_length += 12 + strlen(text.Value());  // "<![CDATA[" value "]]>"
            lineBreak();
            return true;
        }
        if (!m_simpleText) indent();
        m_scratch.clear();
        TiXmlBase::EncodeString(text.ValueTStr(), &m_scratch);
        m_length += m_scratch.size();
        if (!m_simpleText) lineBreak();
        return true;
    }
    bool Visit(const TiXmlComment& comment) override
    {
        indent();
        m_length += 7 + strlen(comment.Value());  // "<!--" value "-->"
        lineBreak();
        return true;
    }
    bool Visit(const TiXmlUnknown& unknown) override
    {
        indent();
        m_length += 2 + strlen(unknown.Value());  // "<" value ">"
        lineBreak();
        return true;
    }

private:
    void indent() { m_length += 4 * m_depth; }
    void lineBreak() { m_length += 1; }

    size_t m_length;
    size_t m_depth;
    bool m_simpleText;
    std::string m_scratch;
};

size_t printedDocumentLength(const TiXmlDocument& doc)
{
    PrintedLength counter;
    doc.Accept(&counter);
    return counter.length();
}

namespace {


// A failed parse can leave a half-built tree behind; dropping it gives every later step an empty document.
// A document over the limits is refused with a report before the parser sees it, and counts as one that
// does not parse.
bool loadDocument(TiXmlDocument& doc, const char* text)
{
    const char* parsed = text != NULL ? text : "";
    // TinyXML steps over a multi-byte UTF-8 character by the length its first byte announces, and so over
    // the terminator when a text ends inside one (up to three bytes). Only such a text is parsed from a copy
    // with zero bytes to spare, which keeps every read inside the copy (the limit check's too, which takes
    // the same steps); any other is parsed where it lies.
    std::string padded;
    if (endsInsideCharacter(parsed)) {
        padded.reserve(strlen(parsed) + kParserSpareBytes);
        padded.assign(parsed);
        padded.append(kParserSpareBytes, '\0');
        parsed = padded.c_str();
    }
    std::string reason;
    size_t depth = 0;
    if (!withinDocumentLimits(parsed, reason, &depth)) {
        SNS_ASSERT_REPORT("withinDocumentLimits(text)", "%s\n", reason.c_str());
        doc.Clear();
        return false;
    }
    doc.Parse(parsed, 0, TIXML_ENCODING_UTF8);
    if (!doc.Error()) return true;
    doc.Clear();
    return false;
}

// The printed document, handed over without a copy: the printer's buffer is its own member, so taking its
// contents leaves nothing behind (Str only gives it out as const).
void printDocument(const TiXmlDocument& doc, std::string& out)
{
    TiXmlPrinter printer;
    doc.Accept(&printer);
    out.clear();
    out.swap(const_cast<std::string&>(printer.Str()));
}

// The reports of the steps after the write; the create and write failures keep the callers' own texts.
// Each names the path of its step: the temporary's for fsync and close, the file's for the rename and the
// folder's sync.
void reportLaterStep(const DeviceFileResult& r)
{
    const char* expression = r.failed == kFileSyncFailed       ? fileReport::kSync
                             : r.failed == kFileCloseFailed    ? fileReport::kClose
                             : r.failed == kFileRenameFailed   ? fileReport::kRename
                             : r.failed == kFileFolderSyncFailed ? fileReport::kFolderSync
                                                               : NULL;
    if (expression != NULL) SNS_ASSERT_REPORT(expression, "file_name(%s) errno(%d)\n", r.path.c_str(), r.error);
}

// The style buffer resized to length + 1 cleared bytes; false, reported, when it cannot grow (the old
// buffer is then still valid and still holds the unmerged style).
bool resizeStyle(char** ui_style, size_t length)
{
    char* merged = (char*)realloc(*ui_style, length + 1);
    if (merged == NULL) {
        SNS_ASSERT_REPORT("NULL != (merged = (char*)realloc(*ui_style, file_len + 1))", "file_len(%d)\n", (int)length);
        return false;
    }
    *ui_style = merged;
    memset(*ui_style, 0, length + 1);
    return true;
}

// --- Walks by id: an element matches when its "id" reads as the number; a matching element is handed
// to the handler and its descendants are not searched; a non-zero handler result ends the walk.

typedef int (*IdHandler)(TiXmlElement* element, int id, void* context);

int walkById(TiXmlElement* element, int id, IdHandler handler, void* context)
{
    if (element == NULL) return 0;
    const char* idText = element->Attribute("id");
    if (idText != NULL && decimalValue(idText) == id) return handler(element, id, context);
    for (TiXmlElement* child = element->FirstChildElement(); child != NULL; child = child->NextSiblingElement()) {
        int result = walkById(child, id, handler, context);
        if (result != 0) return result;
    }
    return 0;
}

// The edit of one matching element is doDnaStyle's own work, and its traces name doDnaStyle.
#define DNA_STYLE_DBG(...) SNS_TRACE_AS("doDnaStyle", SNS_REPORT_DBG, SNS_COLOR_DEFAULT, __VA_ARGS__)

int applyDynamicParams(TiXmlElement* element, int cmd, void* context)
{
    const ia_dynamic_params_attr_st* attr = static_cast<const ia_dynamic_params_attr_st*>(context);
    DNA_STYLE_DBG("_________________cmd(%d) default(%d)__________________\n", cmd, attr->default_value);
    element->SetAttribute("value", attr->default_value);
    s32 itemCount = clampCount(attr->items_cnt, IA_DNA_ITEM_MAX);
    TiXmlElement* next = NULL;
    for (TiXmlElement* item = element->FirstChildElement(); item != NULL; item = next) {
        next = item->NextSiblingElement();
        const char* indexText = item->Attribute("index");
        if (indexText == NULL) return -1;
        int index = decimalValue(indexText);
        bool offered = false;
        for (s32 k = 0; k < itemCount && !offered; ++k) offered = attr->item[k] == index;
        if (!offered) {
            DNA_STYLE_DBG("_________________delete comboitem(%s)__________________\n", indexText);
            element->RemoveChild(item);
        }
    }
    return 0;
}

int readValue(TiXmlElement* element, int, void* context)
{
    const char* valueText = element->Attribute("value");
    if (valueText != NULL) *static_cast<int*>(context) = decimalValue(valueText);
    return 0;
}

int takeNode(TiXmlElement* element, int, void* context)
{
    *static_cast<TiXmlElement**>(context) = element;
    return 0;
}

// Highlight and backlight compensation exclude each other: each names the other as its enabling partner.
int pointEnableList(TiXmlElement* element, int id, void*)
{
    if (id == KEY_HLC_SWITCH) element->SetAttribute("enable_list", "128");
    else if (id == KEY_BLC_SWITCH) element->SetAttribute("enable_list", "112");
    return 0;
}

// The dynamic parameters whose style value is kept when the ISP offers it (100 stands for "no choice").
bool keepsStyleValue(u32 cmd)
{
    return cmd == KEY_AUTO_FOCUS_NEAR_LIMIT || cmd == KEY_MAX_SHUTTER || cmd == KEY_FIX_SHUTTER;
}
const int kNoStyleChoice = 100;

// The factory walk; false once the array is full and the walk has stopped.
bool collectKeyVal(TiXmlElement* element, KeyVal* p_pKeyVal, u32* p_pnKeyValNum)
{
    if (element == NULL) return true;
    const char* idText = element->Attribute("id");
    const char* valueText = element->Attribute("value");
    if (idText != NULL && valueText != NULL) {
        if (*p_pnKeyValNum >= SNS_FCT_KEYVAL_MAX) {
            SNS_ASSERT_REPORT("*p_pnKeyValNum < SNS_FCT_KEYVAL_MAX", "p_pnKeyValNum(%u) SNS_FCT_KEYVAL_MAX(%u), id(%s) left out\n",
                              *p_pnKeyValNum, SNS_FCT_KEYVAL_MAX, idText);
            return false;
        }
        p_pKeyVal[*p_pnKeyValNum].key = (u32)decimalValue(idText);
        p_pKeyVal[*p_pnKeyValNum].value = decimalValue(valueText);
        ++*p_pnKeyValNum;
    }
    for (TiXmlElement* child = element->FirstChildElement(); child != NULL; child = child->NextSiblingElement()) {
        if (!collectKeyVal(child, p_pKeyVal, p_pnKeyValNum)) return false;
    }
    return true;
}

// The value of a detail field "(name=value)": the text between the first "=" after the name and the next ")".
bool findDetailField(const char* detail, const char* name, const char** valueBegin, size_t* valueLen)
{
    if (detail == NULL || name == NULL) return false;
    const char* found = strstr(detail, name);
    if (found == NULL) return false;
    const char* equals = strchr(found, '=');
    if (equals == NULL) return false;
    const char* close = strchr(equals, ')');
    if (close == NULL) return false;
    *valueBegin = equals + 1;
    *valueLen = (size_t)(close - (equals + 1));
    return true;
}

}  // namespace

// ---------------------------------------------------------------- files

// Every reader looks at the file's kind before it opens it: a FIFO or device at a path of ours counts as
// absent, because opening or reading one may block start-up or a host operation for ever.

SNS_API INT64 getFileLen(const char* file_name)
{
    INT64 length = 0;
    if (!deviceFileLength(file_name, &length).done()) {
        SNS_ASSERT_REPORT(fileReport::kReadOpen, "file_name(%s)", file_name);
        return 0;
    }
    return length;
}

SNS_API int loadFromFile(const char* file_name, char* data, INT64 file_len)
{
    SNS_DBG_COLOR(SNS_COLOR_WHITE, "open file:%s\n", file_name);
    const DeviceFileResult r = readDeviceFile(file_name, data, (u32)file_len);
    if (!r.done() || (INT64)r.bytes != file_len) return -1;
    return (int)r.bytes;
}

SNS_API int saveToFile(char* file_name, char* data, INT64 file_len)
{
    const DeviceFileResult r = replaceDeviceFile(file_name, data, (u32)file_len);
    if (r.failed == kFileCreateFailed) SNS_ASSERT_REPORT(fileReport::kWriteOpen, "file_name(%s)\n", file_name);
    if (r.failed == kFileCreateFailed || r.failed == kFileWriteFailed) {
        SNS_ASSERT_REPORT(fileReport::kSaveShort, "file_len(%d)\n", (int)file_len);
        return (int)r.bytes;
    }
    reportLaterStep(r);
    return r.done() ? (int)r.bytes : -1;
}

namespace {

// The reports of reading a scheme file name keyValFromFile, the operation every such read is.
const char* const kSchemeReader = "keyValFromFile";
const char* const kSchemeReaderSignature = "int keyValFromFile(char*, KeyVal*, u32)";

// A stored scheme read for keyValFromFile and loadScheme, with keyValFromFile's report when it cannot be
// opened (the caller reports a short read).
DeviceFileResult readScheme(const char* file_name, void* data, u32 bytes)
{
    DeviceFileResult r = readDeviceFile(file_name, data, bytes);
    if (r.failed == kFileLookFailed || r.failed == kFileOpenFailed)
        SNS_ASSERT_REPORT_AS(kSchemeReader, kSchemeReaderSignature, fileReport::kReadOpen, "file_name(%s)\n", file_name);
    return r;
}

void reportShortScheme(const char* file_name, int nSize, u32 p_nKeyValNum)
{
    SNS_ASSERT_REPORT_AS(kSchemeReader, kSchemeReaderSignature, fileReport::kSchemeReadShort,
                         "file_name(%s) nSize(%d) sizeof(KeyVal) = %d, p_nKeyValNum(%d)\n", file_name, nSize,
                         (int)sizeof(KeyVal), (int)p_nKeyValNum);
}

}  // namespace

SNS_API int keyValFromFile(char* file_name, KeyVal* p_pKeyval, u32 p_nKeyValNum)
{
    const u32 nBytes = (u32)sizeof(KeyVal) * p_nKeyValNum;
    const DeviceFileResult r = readScheme(file_name, p_pKeyval, nBytes);
    if (r.bytes != nBytes) reportShortScheme(file_name, (int)r.bytes, p_nKeyValNum);
    return SNS_SUCCESS;
}

SNS_API int keyValToFile(char* file_name, KeyVal* p_pKeyval, u32 p_nKeyValSum)
{
    const u32 nBytes = (u32)sizeof(KeyVal) * p_nKeyValSum;
    const DeviceFileResult r = replaceDeviceFile(file_name, p_pKeyval, nBytes);
    if (r.failed == kFileCreateFailed) SNS_ASSERT_REPORT(fileReport::kWriteOpen, "file_name(%s)\n", file_name);
    if (r.failed == kFileCreateFailed || r.failed == kFileWriteFailed) {
        SNS_ASSERT_REPORT(fileReport::kSchemeWriteShort, "nSize(%d) sizeof(KeyVal) = %d, p_nKeyValNum(%d)\n",
                          (int)r.bytes, (int)sizeof(KeyVal), (int)p_nKeyValSum);
    }
    reportLaterStep(r);
    return r.done() ? SNS_SUCCESS : -1;
}

SNS_API void schemeFilePath(int p_nScheme, char* p_szPath, u32 p_nSize)
{
    if (p_szPath == NULL || p_nSize == 0) return;
    snprintf(p_szPath, p_nSize, kSchemeFileFormat, p_nScheme);
}

SNS_API bool schemeFromFile(int p_nScheme, std::vector<KeyVal>& pairs)
{
    pairs.clear();
    char szPath[64];
    schemeFilePath(p_nScheme, szPath, sizeof szPath);
    KeyVal stored[SNS_FCT_KEYVAL_MAX];
    const DeviceFileResult r = readDeviceFile(szPath, stored, (u32)sizeof stored);
    if (r.failed == kFileLookFailed || r.failed == kFileOpenFailed) return false;
    pairs.assign(stored, stored + r.bytes / sizeof(KeyVal));
    return true;
}

SNS_API int getVersion(u32* version)
{
    return loadFromFile(kVersionFile, (char*)version, (INT64)sizeof(u32)) > 0 ? 0 : -1;
}

SNS_API int setVersion(u32 version)
{
    u32 stored = version;
    char path[64];
    snprintf(path, sizeof path, "%s", kVersionFile);
    // Only the whole 4 bytes count: a part of a version is no version.
    return saveToFile(path, (char*)&stored, (INT64)sizeof(stored)) == (int)sizeof(stored) ? 0 : -1;
}

// ---------------------------------------------------------------- the library's own scheme-file steps

namespace {

// The version that start-up could not write, 0 for none: the next flush writes it first.
u32 g_nPendingVersion = 0;

u32 pendingVersion() { return __atomic_load_n(&g_nPendingVersion, __ATOMIC_ACQUIRE); }
void setPendingVersion(u32 version) { __atomic_store_n(&g_nPendingVersion, version, __ATOMIC_RELEASE); }

// The room read from a stored scheme: every scheme the style can give, and one pair more to see a longer file.
const u32 kStoredPairsRoom = SNS_FCT_KEYVAL_MAX + 1;

// Reads the stored pairs into their keys' places in scheme: the i-th pair of a key goes to the key's i-th
// place; a pair whose key has no place left is dropped. Gives the count of values placed.
u32 placeByKey(const KeyVal* stored, u32 storedCount, KeyVal* scheme, u32 count)
{
    bool taken[SNS_FCT_KEYVAL_MAX] = {false};
    u32 placed = 0;
    for (u32 i = 0; i < storedCount; ++i) {
        for (u32 p = 0; p < count; ++p) {
            if (taken[p] || scheme[p].key != stored[i].key) continue;
            scheme[p].value = stored[i].value;
            taken[p] = true;
            ++placed;
            break;
        }
    }
    return placed;
}

}  // namespace

StoredVersion checkStoredVersion(u32 version, u32* stored)
{
    *stored = 0;
    const DeviceFileKind kind = deviceFileKind(kVersionFile);
    // A link to nothing is no missing file either: something the library never writes stands there.
    if (kind == kFileFolder || kind == kFileOther || (kind == kFileAbsent && deviceEntryExists(kVersionFile))) {
        // Not a file this library wrote, so no sign of another format either.
        SNS_ASSERT_REPORT(fileReport::kVersionNotAFile, "file_name(%s) is no regular file: the stored schemes are kept\n",
                          kVersionFile);
        return kVersionNotAFile;
    }
    if (getVersion(stored) != SNS_SUCCESS || *stored != version) return kVersionForeign;
    return kVersionSame;
}

int writeVersionAtStart(u32 version)
{
    const u32 stored = version;
    if (deviceFileHolds(kVersionFile, &stored, (u32)sizeof stored)) {
        setPendingVersion(0);
        return 0;
    }
    const int result = setVersion(version);
    setPendingVersion(result == 0 ? 0 : version);
    return result;
}

int storeScheme(char* path, KeyVal* pairs, u32 count)
{
    const u32 version = pendingVersion();
    if (version != 0) {
        if (setVersion(version) != 0) {
            SNS_ASSERT_REPORT("SNS_SUCCESS == setVersion(m_nVersion)", "m_nVersion(%d)\n", (int)version);
            return -1;
        }
        setPendingVersion(0);
    }
    return keyValToFile(path, pairs, count);
}

void loadScheme(const char* path, KeyVal* scheme, const KeyVal* base, u32 count)
{
    if (count > SNS_FCT_KEYVAL_MAX) count = SNS_FCT_KEYVAL_MAX;
    memcpy(scheme, base, count * sizeof(KeyVal));
    KeyVal stored[kStoredPairsRoom];
    const DeviceFileResult r = readScheme(path, stored, (u32)sizeof stored);
    if (r.failed == kFileLookFailed || r.failed == kFileOpenFailed) {
        reportShortScheme(path, 0, count);
        return;
    }
    const int nSize = (int)r.bytes;
    const u32 storedCount = r.bytes / (u32)sizeof(KeyVal);
    u32 same = 0;
    while (same < count && same < storedCount && stored[same].key == base[same].key) ++same;
    if (same == storedCount || same == count) {
        // The layout of the style, or its first part: taken by position, as keyValFromFile takes it.
        memcpy(scheme, stored, same * sizeof(KeyVal));
        if (same < count) reportShortScheme(path, nSize, count);
        return;
    }
    const u32 placed = placeByKey(stored, storedCount, scheme, count);
    SNS_ASSERT_REPORT(fileReport::kSchemeLayout,
                      "file_name(%s) holds %u pairs in another order than the style's %u keys: read by key, %u "
                      "values kept, %u dropped, %u keys from the factory set; the next flush stores the new layout\n",
                      path, storedCount, count, placed, storedCount - placed, count - placed);
}

bool parseMachineInfoFile(MachineInfo& info)
{
    return deviceFileReadable(SNS_MACHINE_INFO_FILE) && SystemInfoParser::parseMachineInfo(SNS_MACHINE_INFO_FILE, info);
}

bool parseModuleConfigFile(const std::string& hardwareModel, const std::string& hardwareCode,
                           std::list<ModuleConfigure>& modules)
{
    return deviceFileReadable(SNS_MODULE_CONFIG_FILE) &&
           ModuleConfigureParser::parse(SNS_MODULE_CONFIG_FILE, hardwareModel, hardwareCode, modules);
}

void removeSchemeFiles()
{
    const DeviceFileResult r = removeDeviceFiles("/mnt/mtd/code", "config", "sensor");
    if (!r.done()) SNS_ASSERT_REPORT(fileReport::kUnlink, "file_name(%s) errno(%d)\n", r.path.c_str(), r.error);
}

// ---------------------------------------------------------------- style merge

SNS_API int updateStyleTab(TiXmlDocument* doc_style, const char* operation, const char* tab_key,
                           const TiXmlElement* new_tab)
{
    TiXmlElement* root = doc_style == NULL ? NULL : doc_style->RootElement();
    TiXmlElement* tab_node = root == NULL ? NULL : root->FirstChildElement();
    if (tab_node == NULL) {
        SNS_ASSERT_REPORT0("NULL != (tab_node = doc_style->RootElement()->FirstChildElement())");
        return 0;
    }
    if (tab_key == NULL || operation == NULL) return 0;
    for (; tab_node != NULL; tab_node = tab_node->NextSiblingElement()) {
        const char* key = tab_node->Attribute("key");
        if (key != NULL && strcmp(key, tab_key) == 0) break;
    }
    if (tab_node == NULL) return 0;

    // Without a new tab there is nothing to put in the old one's place, so a Modify keeps the old tab.
    if (strcmp(operation, "Modify") == 0) {
        if (new_tab != NULL && root->InsertAfterChild(tab_node, *new_tab) != NULL) root->RemoveChild(tab_node);
    } else if (strcmp(operation, "AddAfter") == 0) {
        if (new_tab != NULL) root->InsertAfterChild(tab_node, *new_tab);
    } else if (strcmp(operation, "Delete") == 0) {
        root->RemoveChild(tab_node);
    }
    return 0;
}

namespace {

// The steps of mergeStyle; their traces name mergeStyle.
#define MERGE_DBG(...) SNS_TRACE_AS("mergeStyle", SNS_REPORT_DBG, SNS_COLOR_DEFAULT, __VA_ARGS__)

// The first attribute of a diversity selector whose detail field the module configuration holds with a
// value the attribute names; NULL when none does.
const TiXmlAttribute* matchingSelector(const TiXmlElement* selector, const std::string& detail)
{
    for (const TiXmlAttribute* modi_attr = selector->FirstAttribute(); modi_attr != NULL; modi_attr = modi_attr->Next()) {
        MERGE_DBG("modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(), modi_attr->Value());
        char nVal[kFieldValueSize];
        memset(nVal, 0, sizeof nVal);
        int found = getDetailFieldToStr(detail.c_str(), modi_attr->Name(), nVal, sizeof nVal);
        if (found != 0 || strstr(modi_attr->Value(), nVal) == NULL) {
            MERGE_DBG("modi_attr->Name()(%s), modi_attr->Value()(%s) nVal(%s)\n", modi_attr->Name(), modi_attr->Value(),
                      nVal);
            continue;
        }
        MERGE_DBG("modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(), modi_attr->Value());
        return modi_attr;
    }
    return NULL;
}

// The operations of a matching selector, each on the tab it names, in document order.
void applySelector(TiXmlDocument& doc_style, const TiXmlElement* selector, const TiXmlAttribute* modi_attr)
{
    for (const TiXmlElement* node_second = selector->FirstChildElement(); node_second != NULL;
         node_second = node_second->NextSiblingElement()) {
        MERGE_DBG("modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(), modi_attr->Value());
        updateStyleTab(&doc_style, node_second->Value(), node_second->Attribute("tab_key"),
                       node_second->FirstChildElement());
        MERGE_DBG("modi_attr->Name()(%s), modi_attr->Value()(%s)\n", modi_attr->Name(), modi_attr->Value());
    }
}

// The merged text is the XML library's printed form. It is stored with the same care as the schemes (never
// through a link planted at the name, and not at all when the file already holds it, which spares the
// flash at every start), and the style buffer takes the text in hand: a read-back could meet whatever was
// planted at the name in between, and a failed one would leave the camera without a style. False when the
// merged text is empty, as a read-back of an empty file would find it.
bool storeMergedStyle(TiXmlDocument& doc_style, char** ui_style)
{
    // Four blanks a level on every line: a flat document within the size limit can print far larger.
    const size_t printedLength = printedDocumentLength(doc_style);
    if (printedLength > kMaxDocumentSize) {
        SNS_ASSERT_REPORT("withinDocumentLimits(text)", "%lu bytes as printed, larger than %lu\n",
                          (unsigned long)printedLength, (unsigned long)kMaxDocumentSize);
        doc_style.Clear();
    }
    std::string printed;
    printDocument(doc_style, printed);
    doc_style.Clear();  // the text is all that is needed from here on
    SNS_TRACE_AS("mergeStyle", SNS_REPORT_INFO, SNS_COLOR_MAGENTA, "%s\n", printed.c_str());
    makeDeviceFolders(kMergedStyleFile);
    if (!deviceFileHolds(kMergedStyleFile, printed.data(), (u32)printed.size())) {
        char mergedPath[64];
        snprintf(mergedPath, sizeof mergedPath, "%s", kMergedStyleFile);
        saveToFile(mergedPath, const_cast<char*>(printed.data()), (INT64)printed.size());
    }
    if (resizeStyle(ui_style, printed.size())) memcpy(*ui_style, printed.data(), printed.size());
    return !printed.empty();
}

#undef MERGE_DBG

}  // namespace

SNS_API int mergeStyle(ModuleConfig* p_pModuleConfig, char** ui_style, char* ui_styleDiversity)
{
    if (ui_style == NULL) return SNS_SUCCESS;
    std::string detail;
    if (p_pModuleConfig != NULL) {
        const char* text = p_pModuleConfig->szDetail;
        detail.assign(text, strnlen(text, sizeof p_pModuleConfig->szDetail));
    }

    TiXmlDocument doc_style;
    TiXmlDocument doc_style_div;
    if (!loadDocument(doc_style, *ui_style)) {
        SNS_ASSERT_REPORT0("doc_style.LoadMem(*ui_style, TIXML_ENCODING_UTF8)");
    }
    if (!loadDocument(doc_style_div, ui_styleDiversity)) {
        SNS_ASSERT_REPORT0("doc_style_div.LoadMem(ui_styleDiversity, TIXML_ENCODING_UTF8)");
    }

    TiXmlElement* node_first = doc_style_div.RootElement();
    if (node_first == NULL) {
        SNS_ASSERT_REPORT0("NULL != (node_first = doc_style_div.RootElement())");
    }
    // A selector applies its operations once, however many of its attributes match.
    for (; node_first != NULL; node_first = node_first->NextSiblingElement()) {
        const TiXmlAttribute* modi_attr = matchingSelector(node_first, detail);
        if (modi_attr == NULL) continue;
        if (node_first->FirstChildElement() == NULL) {
            SNS_ASSERT_REPORT0("NULL != (node_second = node_first->FirstChildElement())");
        }
        applySelector(doc_style, node_first, modi_attr);
    }
    // Merged: the copies taken from the diversity document live in the style document now.
    doc_style_div.Clear();

    if (!storeMergedStyle(doc_style, ui_style)) {
        SNS_ASSERT_REPORT0("loadFromFile(\"" SNS_MERGED_STYLE_FILE "\", *ui_style, file_len) > 0");
    }
    return SNS_SUCCESS;
}

// ---------------------------------------------------------------- dynamic-parameter style

SNS_API int doDnaStyle(TiXmlElement* start, int cmd, const ia_dynamic_params_attr_st* attr)
{
    if (start == NULL) return 0;
    if (attr == NULL) return -1;
    return walkById(start, cmd, applyDynamicParams, const_cast<ia_dynamic_params_attr_st*>(attr));
}

SNS_API int getDnaValbyCmdId(TiXmlElement* start, int id, int& value)
{
    return walkById(start, id, readValue, &value);
}

SNS_API int getNodebyCmdId(TiXmlElement* start, int id, TiXmlElement*& node)
{
    return walkById(start, id, takeNode, &node);
}

SNS_API int ModifyNodebyCmdId(TiXmlElement* start, int id)
{
    return walkById(start, id, pointEnableList, NULL);
}

SNS_API int DeleteNode(TiXmlElement* root, TiXmlElement* node)
{
    if (root == NULL || node == NULL) return -1;
    TiXmlNode* parent = node->Parent();
    if (parent != NULL && parent->ToElement() != NULL) parent->RemoveChild(node);
    return 0;
}

namespace {

// The ISP's default of a command whose style value is kept: the style's own value, when the ISP offers it.
void keepStyleDefault(TiXmlElement* root, u32 cmd, s32 i, ia_dynamic_params_attr_st& dnaParamList)
{
    if (!keepsStyleValue(cmd)) return;
    int nVal = 0;
    getDnaValbyCmdId(root, (int)cmd, nVal);
    if (nVal == kNoStyleChoice) return;
    printf("dnaCmdList.cmd_list[%d] = dnaParamList.items_cnt(%d)\n", i, dnaParamList.items_cnt);
    s32 itemCount = clampCount(dnaParamList.items_cnt, IA_DNA_ITEM_MAX);
    for (s32 k = 0; k < itemCount; ++k) {
        printf(" dnaParamList.item[%d] = %d nVal = %d \n", k, dnaParamList.item[k], nVal);
        if (dnaParamList.item[k] == nVal) {
            dnaParamList.default_value = nVal;
            break;
        }
    }
}

// Ids 0 and 1 are the style's notes on why wide dynamic range and the corridor view are not offered
// (a stream at 50 or 60 frames per second; a small stream on some boards). While a feature is shown its
// note would be wrong, so it goes.
void removeNotesOfShownFeatures(TiXmlElement* root)
{
    if (getshowWDRFalg()) {
        TiXmlElement* node = NULL;
        getNodebyCmdId(root, 0, node);
        DeleteNode(root, node);
    }
    if (getshowBeawayFalg()) {
        TiXmlElement* node = NULL;
        getNodebyCmdId(root, 1, node);
        DeleteNode(root, node);
    }
}

}  // namespace

SNS_API int getDnaStyle(const char* szStyle, std::string& out)
{
    dnaCmdList list;
    memset(&list, 0, sizeof list);
    if (ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, (void*)&list) != SNS_SUCCESS) {
        SNS_ASSERT_REPORT0("SNS_SUCCESS == ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, (void*)(&dnaCmdList))");
    }

    TiXmlDocument objStyleXmlDoc;
    if (!loadDocument(objStyleXmlDoc, szStyle)) {
        SNS_ASSERT_REPORT0("objStyleXmlDoc.LoadMem(szStyle, TIXML_ENCODING_UTF8)");
    }
    TiXmlElement* root = objStyleXmlDoc.RootElement();

    SNS_DBG("dnaCmdList.cmd_cnt(%d)\n", list.cmd_cnt);
    ia_dynamic_params_attr_st dnaParamList;
    memset(&dnaParamList, 0, sizeof dnaParamList);
    s32 cmdCount = clampCount(list.cmd_cnt, IA_DNA_CMD_MAX);
    for (s32 i = 0; i < cmdCount; ++i) {
        u32 cmd = list.cmd_list[i];
        SNS_DBG("dnaCmdList.cmd_list[%d] = cmd(%d)\n", i, (int)cmd);
        if (ia_ioctrl(cmd, IA_CMD_OPT_GET_PARAM_RNAGE, (void*)&dnaParamList) != SNS_SUCCESS) {
            SNS_ASSERT_REPORT0("SNS_SUCCESS == ia_ioctrl((ia_cmd_e)dnaCmdList.cmd_list[i], IA_CMD_OPT_GET_PARAM_RNAGE, "
                               "(void*)(&dnaParamList))");
            continue;  // the record still holds the previous command's answer
        }
        keepStyleDefault(root, cmd, i, dnaParamList);
        if (doDnaStyle(root, (int)cmd, &dnaParamList) != SNS_SUCCESS) {
            SNS_ASSERT_REPORT0("SNS_SUCCESS == doDnaStyle(objStyleXmlDoc.RootElement(), dnaCmdList.cmd_list[i], &dnaParamList)");
        }
    }
    removeNotesOfShownFeatures(root);

    // The text handed back is the printed document (parsed from text, the document has no file to save to).
    printDocument(objStyleXmlDoc, out);
    return SNS_SUCCESS;
}

// ---------------------------------------------------------------- factory set

SNS_API int style2KeyVal(TiXmlElement* element, KeyVal* p_pKeyVal, u32* p_pnKeyValNum)
{
    if (element == NULL || p_pKeyVal == NULL || p_pnKeyValNum == NULL) return 0;
    collectKeyVal(element, p_pKeyVal, p_pnKeyValNum);
    return 0;
}

SNS_API int getFctData(char* p_szStyle, KeyVal* p_pKeyVal, u32* p_pnKeyValNum)
{
    std::string strDnaStyle;
    getDnaStyle(p_szStyle, strDnaStyle);
    TiXmlDocument objDnaStyleDoc;
    if (!loadDocument(objDnaStyleDoc, strDnaStyle.c_str())) {
        SNS_ASSERT_REPORT0("objDnaStyleDoc.LoadMem(strDnaStyle.c_str(), TIXML_ENCODING_UTF8)");
    }
    if (p_pnKeyValNum == NULL) return SNS_SUCCESS;
    *p_pnKeyValNum = 0;
    style2KeyVal(objDnaStyleDoc.RootElement(), p_pKeyVal, p_pnKeyValNum);
    return SNS_SUCCESS;
}

// ---------------------------------------------------------------- detail fields

SNS_API int getDetailFieldTou32(const char* detail, const char* name, u32* value)
{
    const char* begin = NULL;
    size_t len = 0;
    if (!findDetailField(detail, name, &begin, &len)) return -1;
    char number[10];
    memset(number, 0, sizeof number);
    memcpy(number, begin, len < sizeof number ? len : sizeof number - 1);
    if (value != NULL) *value = (u32)decimalValue(number);
    return 0;
}

SNS_API int getDetailFieldToStr(const char* detail, const char* name, char* value, u32 size)
{
    const char* begin = NULL;
    size_t len = 0;
    if (!findDetailField(detail, name, &begin, &len)) return -1;
    if (value == NULL || size == 0) return 0;
    memcpy(value, begin, len < size ? len : size - 1);
    return 0;
}
