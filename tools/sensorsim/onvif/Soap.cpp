// Reading SOAP requests with libxml2 into Element trees, and writing answers and faults.
#include "Soap.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace onvif {

// Turns the bytes of a SOAP request into a tree of Elements, and builds the XML text of answers
// and faults. readEnvelope checks size and NUL bytes before libxml2 sees anything, copies the
// parsed document through convert, and then checks the envelope's shape; the libxml2 objects are
// freed when it returns. On the way out, leaf escapes its value, while node and answer insert
// their content as it is, so plain text has to go through leaf or escaped first.
const char kSoapEnvelope[] = "http://www.w3.org/2003/05/soap-envelope";
const char kDeviceNs[] = "http://www.onvif.org/ver10/device/wsdl";
const char kMediaNs[] = "http://www.onvif.org/ver10/media/wsdl";
const char kImagingNs[] = "http://www.onvif.org/ver20/imaging/wsdl";
const char kSchemaNs[] = "http://www.onvif.org/ver10/schema";
const char kErrorNs[] = "http://www.onvif.org/ver10/error";
const char kSecurityNs[] = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";

namespace {

// Known only so that a SOAP 1.1 client is told of the version instead of hearing that it sent no
// envelope.
const char kSoap11Envelope[] = "http://schemas.xmlsoap.org/soap/envelope/";

// libxml2 gives null for absent strings, and building a std::string from null is undefined.
std::string text(const xmlChar* value) { return value ? reinterpret_cast<const char*>(value) : ""; }

// A declared document type would bring entity declarations: the request is given up at its first sight.
void refuseDoctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    // The parser context is its own SAX user data by default. Its _private points at the flag in
    // readEnvelope, which must live as long as the parse.
    xmlParserCtxtPtr parser = static_cast<xmlParserCtxtPtr>(context);
    *static_cast<bool*>(parser->_private) = true;
    xmlStopParser(parser);
}

// libxml2 keeps the depth below its own limit (256 without XML_PARSE_HUGE), so the recursion is bounded.
Element convert(const xmlNode* node) {
    // Prefixes are resolved to namespace URIs and not kept. Attributes keep only their local name,
    // so two that differ just in namespace look alike.
    Element element;
    element.name = text(node->name);
    if (node->ns) element.ns = text(node->ns->href);
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        // The string is allocated by libxml2 and must go back through xmlFree. It can be null for
        // an empty attribute, which text turns into "".
        xmlChar* value = xmlNodeListGetString(node->doc, attribute->children, 1);
        element.attributes.emplace_back(text(attribute->name), text(value));
        xmlFree(value);
    }
    for (const xmlNode* child = node->children; child; child = child->next) {
        // Only the element's own text is gathered, joined across children and comments: a text
        // "a", a child element and a text "d" give "ad".
        if (child->type == XML_ELEMENT_NODE) element.children.push_back(convert(child));
        else if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            element.text += text(child->content);
    }
    return element;
}

Fault senderFault(const std::string& subcode, const std::string& reason) {
    Fault fault;
    fault.subcodes = {subcode};
    fault.reason = reason;
    return fault;
}

// These deleters let unique_ptr free the parser and the document on each early return of
// readEnvelope.
struct ParserFree {
    void operator()(xmlParserCtxt* parser) const { xmlFreeParserCtxt(parser); }
};
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The parser's one-line message, without its line end.
std::string parserMessage(xmlParserCtxtPtr parser) {
    // Either the error or its message may be null. The message's line end becomes a blank in the
    // loop and is then stripped, so the line number follows directly.
    const xmlError* error = xmlCtxtGetLastError(parser);
    std::string message = error && error->message ? error->message : "not an XML document";
    // One line: libxml2's messages may quote the request across its own lines.
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    while (!message.empty() && message.back() == ' ') message.pop_back();
    if (error && error->line > 0) message += " (line " + std::to_string(error->line) + ")";
    return message;
}

}  // namespace

// Matches the local name in any namespace and returns the first hit. The pointer leads into this
// element's own children, so it is good only while they stay unchanged.
const Element* Element::child(const std::string& local) const {
    for (const Element& c : children)
        if (c.name == local) return &c;
    return nullptr;
}

const Element* Element::child(const std::string& nsUri, const std::string& local) const {
    for (const Element& c : children)
        if (c.name == local && c.ns == nsUri) return &c;
    return nullptr;
}

// A missing attribute and an empty one both give "", so callers cannot tell them apart.
std::string Element::attribute(const std::string& local) const {
    for (const auto& a : attributes)
        if (a.first == local) return a.second;
    return "";
}

// `otherwise` counts only when the child is missing; a child that is present but empty gives its
// empty text. Blanks around the text are kept.
std::string Element::childText(const std::string& local, const std::string& otherwise) const {
    const Element* c = child(local);
    return c ? c->text : otherwise;
}

bool readEnvelope(const std::string& bytes, Envelope& envelope, Fault& fault) {
    // The limit comes before the parse and also bounds the size that is cast to int for libxml2.
    if (bytes.size() > kMaxRequest) {
        fault = senderFault("ter:InvalidArgVal", "the request is longer than " + std::to_string(kMaxRequest) + " bytes");
        return false;
    }
    // No XML document holds a NUL; libxml2 would take one after the root element for the document's end.
    if (bytes.find('\0') != std::string::npos) {
        fault = senderFault("ter:WellFormed", "the request is no well-formed XML: it holds a NUL byte");
        return false;
    }
    std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
    if (!parser) {
        fault = senderFault("ter:WellFormed", "out of memory");
        // Running out of memory is not the client's doing: faultAnswer turns this into s:Receiver.
        fault.sender = false;
        return false;
    }
    bool doctype = false;
    parser->_private = &doctype;
    // Taking the place of the usual handler must happen before the read starts, as the parser
    // calls it on meeting the DOCTYPE.
    parser->sax->internalSubset = refuseDoctype;
    // No network, no entity substitution, no messages of libxml2's own on stderr.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(parser.get(), bytes.data(), static_cast<int>(bytes.size()),
                                                           "request", nullptr,
                                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // Tested before well-formedness, because the stopped parse would otherwise be reported as
    // broken XML.
    if (doctype) {
        fault = senderFault("ter:WellFormed", "a SOAP message carries no document type declaration");
        return false;
    }
    if (!doc || !parser->wellFormed) {
        fault = senderFault("ter:WellFormed", "the request is no well-formed XML: " + parserMessage(parser.get()));
        return false;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const Element top = convert(root);
    if (top.name != "Envelope" || (top.ns != kSoapEnvelope && top.ns != kSoap11Envelope)) {
        fault = senderFault("ter:Tag", "the request is no SOAP envelope");
        return false;
    }
    if (top.ns == kSoap11Envelope) {
        fault = Fault();
        fault.versionMismatch = true;
        fault.reason = "this device speaks SOAP 1.2 (" + std::string(kSoapEnvelope) + ")";
        return false;
    }
    const Element* header = top.child(kSoapEnvelope, "Header");
    const Element* body = top.child(kSoapEnvelope, "Body");
    // Only elements count as children, so blanks and comments around the operation do no harm.
    if (!body || body->children.size() != 1) {
        fault = senderFault("ter:Tag", body ? "the SOAP body holds " + std::to_string(body->children.size()) +
                                                  " elements, not the one operation"
                                            : "the SOAP envelope has no body");
        return false;
    }
    // Without a Header an empty element stands in, and Guard::admit then finds no token in it. The
    // envelope is written only on success.
    envelope.header = header ? *header : Element();
    envelope.operation = body->children.front();
    return true;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string escaped(const std::string& in) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const size_t n = in.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        // XML 1.0 forbids control characters other than tab, line feed and carriage return even as
        // character references, so they are replaced, not escaped.
        if (c < 0x80) {
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '>') out += "&gt;";
            else if (c == '"') out += "&quot;";
            else if (c == '\'') out += "&apos;";
            else if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') out += kReplacement;
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A UTF-8 sequence: its length from the lead byte, then its code point, which XML must allow.
        size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        // The test for three bytes above also catches 0xF5 to 0xFF, which start no sequence.
        if (c >= 0xF5) length = 0;
        unsigned long point = length == 4 ? (c & 0x07u) : length == 3 ? (c & 0x0Fu) : (c & 0x1Fu);
        bool valid = length != 0 && i + length <= n;
        // Each following byte adds six bits: E2 82 AC starts with 2, becomes 130 and then 8364,
        // which is U+20AC.
        for (size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(in[i + k]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3Fu);
        }
        // A code point below this was written longer than needed: E0 80 AF would be 0x2F in three
        // bytes and is refused.
        const unsigned long lowest = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
        valid = valid && point >= lowest && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF) &&
                point != 0xFFFE && point != 0xFFFF;
        if (valid) {
            out.append(in, i, length);
            i += length;
        } else {
            // Only one byte is skipped, so what follows is looked at anew: C3 followed by '<'
            // gives the replacement and then an escaped '<'.
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

std::string leaf(const std::string& name, const std::string& value) {
    return "<" + name + ">" + escaped(value) + "</" + name + ">";
}

// The content must already be XML, such as the result of leaf or node; plain text here would break
// the document.
std::string node(const std::string& name, const std::string& content) {
    return "<" + name + ">" + content + "</" + name + ">";
}

// All prefixes are declared on the envelope, including ter, which appears only inside the text of
// fault subcodes. A new prefix in a body must be added here.
std::string answer(const std::string& body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + "<s:Envelope xmlns:s=\"" + kSoapEnvelope +
           "\" xmlns:tds=\"" + kDeviceNs + "\" xmlns:trt=\"" + kMediaNs + "\" xmlns:timg=\"" + kImagingNs +
           "\" xmlns:tt=\"" + kSchemaNs + "\" xmlns:ter=\"" + kErrorNs + "\"><s:Body>" + body +
           "</s:Body></s:Envelope>\n";
}

std::string faultAnswer(const Fault& fault) {
    // Subcodes nest: the outermost first.
    std::string subcodes;
    // The loop runs backwards so that each step wraps the inner result: for the subcodes A and B,
    // B is built first, then A's value is put in front of it inside an outer Subcode.
    for (auto it = fault.subcodes.rbegin(); it != fault.subcodes.rend(); ++it)
        subcodes = node("s:Subcode", leaf("s:Value", *it) + subcodes);
    // A version mismatch outranks the sender flag, whatever that flag holds.
    const std::string code = fault.versionMismatch ? "s:VersionMismatch" : fault.sender ? "s:Sender" : "s:Receiver";
    return answer(node("s:Fault", node("s:Code", leaf("s:Value", code) + subcodes) +
                                      node("s:Reason", "<s:Text xml:lang=\"en\">" + escaped(fault.reason) +
                                                           "</s:Text>")));
}

}  // namespace onvif
