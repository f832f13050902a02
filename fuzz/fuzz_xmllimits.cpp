// Fuzz target: the document limits against TinyXML itself. Each document, of raw bytes or generated from
// the pieces of markup that decide where a tag ends, goes through the check and through TinyXML: the check
// never refuses what TinyXML reads within the limits, its depth is the element depth of TinyXML's tree, and
// the printed length it counts is the length of TinyXML's own print.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <tinyxml.h>

#include "FuzzSupport.h"
#include "SensorFile.h"

namespace {

// Quotes, ">" and "<" inside values, unquoted values, declarations and processing instructions, comments,
// CDATA, entities, lead bytes of multi-byte characters (which take the next bytes along), byte order marks,
// line ends of either kind, blanks around "=", a document type with an internal subset.
const char* const kPieces[] = {
    "<a", "<b", "<_c", ">", "/>", "</a>", "</b>", "</_c>", "</a ", " x=", " y=", "'", "\"", "=", " ", "\n",
    "\t", "\v", "<?xml", "<?xml-stylesheet", " version=", " encoding=", " standalone=", "?>", "<!--", "-->",
    "<![CDATA[", "]]>", "<!", "<!DOCTYPE s [", "]", "<?", "&amp;", "&#x41;", "&#65;", "&#x;", "&#", "&", ";",
    "\xC3", "\xE2\x82", "\xF0", "\xEF\xBB\xBF", "\x7F", "\xFF", "text", "<", "</", "-", "]]", "<a>", "</a>",
    "<b x='1'>", "<b x=\"1\" y='2'/>", "<a x='>'>", "<a x=v>", "\r\n", "\r", " x ", "<!ENTITY e 'a>b'>", "&e;",
    "<!-- a > b -->", "&lt;", "&#xE9;", "&#128512;",
};
const size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
const size_t kDepthLimit = 256;

size_t elementDepth(const TiXmlNode* node)
{
    size_t deepest = 0;
    for (const TiXmlElement* child = node->FirstChildElement(); child != NULL; child = child->NextSiblingElement()) {
        const size_t depth = 1 + elementDepth(child);
        if (depth > deepest) deepest = depth;
    }
    return deepest;
}

}  // namespace

// Input: "G" and then one byte per piece of markup, or any other bytes taken as the document itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text;
    if (size > 0 && data[0] == 'G') {
        for (size_t i = 1; i < size; ++i) text += kPieces[data[i] % kPieceCount];
    } else {
        text.assign(reinterpret_cast<const char*>(data), size);
    }
    // As the library hands a text to the parser: up to its terminator, with four zero bytes to spare.
    std::string padded(text.c_str());
    padded.append(4, '\0');

    std::string reason;
    size_t depth = 0;
    const bool within = withinDocumentLimits(padded.c_str(), reason, &depth);
    FUZZ_CHECK(within == reason.empty());
    FUZZ_CHECK(depth <= kDepthLimit);

    // The inputs are small enough for TinyXML's recursion even beyond the limit.
    TiXmlDocument doc;
    doc.Parse(padded.c_str(), 0, TIXML_ENCODING_UTF8);
    if (doc.Error()) return 0;
    const size_t treeDepth = elementDepth(&doc);
    if (within) {
        if (treeDepth != depth) fprintf(stderr, "check depth %zu, TinyXML's %zu\n", depth, treeDepth);
        FUZZ_CHECK(treeDepth == depth);
    } else {
        FUZZ_CHECK(treeDepth > kDepthLimit);  // refused only beyond the limit
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    FUZZ_CHECK(printedDocumentLength(doc) == printer.Str().size());
    return 0;
}
