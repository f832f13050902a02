// SOAP 1.2 as ONVIF speaks it: a request read into a small element tree (by libxml2, with namespaces), and the
// answers and faults written back. The tree is all the operations see of the request's bytes.
#ifndef SENSORSIM_ONVIF_SOAP_H
#define SENSORSIM_ONVIF_SOAP_H

#include <string>
#include <utility>
#include <vector>

namespace onvif {

// The namespaces of the envelope and of the services answered here.
extern const char kSoapEnvelope[];
extern const char kDeviceNs[];
extern const char kMediaNs[];
extern const char kImagingNs[];
extern const char kSchemaNs[];
extern const char kErrorNs[];
extern const char kSecurityNs[];

// A request is refused before it is read when it is longer than this.
const size_t kMaxRequest = 64 * 1024;

struct Element {
    std::string ns;    // the namespace URI, "" for none
    std::string name;  // the local name
    std::string text;  // the element's own text, its children's left out
    std::vector<std::pair<std::string, std::string>> attributes;  // local name, value
    std::vector<Element> children;

    // The first child with this local name (any namespace), or null.
    const Element* child(const std::string& local) const;
    // The first child with this namespace and local name, or null.
    const Element* child(const std::string& ns, const std::string& local) const;
    // The attribute of this local name, "" when there is none.
    std::string attribute(const std::string& local) const;
    // The text of the child of this local name, or `otherwise`.
    std::string childText(const std::string& local, const std::string& otherwise = "") const;
};

// A SOAP fault: the code (s:Sender or s:Receiver), ONVIF's subcodes (ter:...), and the reason for people.
struct Fault {
    bool sender = true;
    std::vector<std::string> subcodes;  // "ter:InvalidArgVal", "ter:NoSource": outermost first
    std::string reason;
    bool versionMismatch = false;  // not SOAP 1.2: the code is s:VersionMismatch

    int httpStatus() const { return sender || versionMismatch ? 400 : 500; }
};

struct Envelope {
    Element header;     // empty when the request has none
    Element operation;  // the body's one element: the operation asked for
};

// Reads a request. False with the fault to answer for bytes that are no XML document (NUL bytes included), a
// document type declaration (SOAP allows none), a document that is no SOAP 1.2 envelope, or a body without
// an operation.
bool readEnvelope(const std::string& bytes, Envelope& envelope, Fault& fault);

// The text without the blanks and line ends around it.
std::string trimmed(const std::string& text);

// Text for an element or an attribute value: the markup characters escaped, control characters and bytes
// that are no UTF-8 replaced by U+FFFD, so that whatever a message quotes stays a well-formed document.
std::string escaped(const std::string& text);

// <NAME>escaped text</NAME>; and <NAME>content</NAME> for content that is already markup.
std::string leaf(const std::string& name, const std::string& text);
std::string node(const std::string& name, const std::string& content);

// The whole answer: the envelope around a body's markup, and a fault's.
std::string answer(const std::string& body);
std::string faultAnswer(const Fault& fault);

}  // namespace onvif

#endif
