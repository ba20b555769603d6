/*
 * Reads the XML bodies of WebDAV answers with libxml2 and turns them into plain structs. A body
 * first passes RefusedMarkup, a scan of its raw text, and only then the parser; ReadDocument joins
 * the two and returns either a document or a fault text. ParseMultistatus then walks down from the
 * root through responses, propstats and properties, with a Read function for each level, and
 * throws when the body cannot be used. ParseErrorConditions starts the same way but gives an empty
 * list instead of throwing. Hrefs are resolved against the request's URL as they are read.
 */
#include "stores/caldav/multistatus.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <memory>

#include "ferrymark/platform/error.h"
#include "stores/caldav/url.h"

namespace ferrymark::stores::caldav {

// The result points into propStats, so it holds only while the response lives and its list is
// unchanged. A propstat without a status line has status 0 and is passed over like a 404.
const PropStat* MultistatusResponse::Found() const {
  for (const auto& propStat : propStats) {
    if (propStat.status >= 200 && propStat.status < 300) return &propStat;
  }
  return nullptr;
}

namespace {

struct DocumentFree {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct ContextFree {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
using DocumentPtr = std::unique_ptr<xmlDoc, DocumentFree>;

// Names are matched by namespace URI and local name, so the prefix plays no part. A null node
// gives false, which lets ParseMultistatus and ParseErrorConditions pass a missing root straight
// in.
bool Is(const xmlNode* node, const char* ns, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
         node->ns->href != nullptr &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool IsDav(const xmlNode* node, const char* name) {
  return Is(node, kDavNamespace, name);
}
bool IsCalDav(const xmlNode* node, const char* name) {
  return Is(node, kCalDavNamespace, name);
}

// Joins the text below the node, CDATA sections and nested elements included. xmlNodeGetContent
// hands over a copy that has to be released with xmlFree, once the string has taken its own.
std::string TextOf(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

std::string Trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string ClarkName(const xmlNode* node) {
  const char* ns = node->ns != nullptr && node->ns->href != nullptr
                       ? reinterpret_cast<const char*>(node->ns->href)
                       : "";
  return "{" + std::string(ns) + "}" + reinterpret_cast<const char*>(node->name);
}

template <typename Visit>
void ForEachElement(const xmlNode* parent, Visit visit) {
  for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) visit(child);
  }
}

// "HTTP/1.1 412 Precondition Failed" -> 412; 0 when the line holds no status of 100..599.
long StatusOf(const std::string& line) {
  const auto space = line.find(' ');
  if (space == std::string::npos || line.size() < space + 4) return 0;
  long status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  // A fourth digit must not pass: "HTTP/1.1 2000" has a 0 where the line should end or a space
  // follow, so it gives 0 and not 200.
  const bool ends = line.size() == space + 4 || line[space + 4] == ' ';
  return ends && status >= 100 && status <= 599 ? status : 0;
}

std::optional<std::string> FirstHref(const xmlNode* node, std::string_view base) {
  std::optional<std::string> href;
  ForEachElement(node, [&](const xmlNode* child) {
    if (!href && IsDav(child, "href")) href = Resolve(base, Trimmed(TextOf(child)));
  });
  return href;
}

void ReadProperty(const xmlNode* property, std::string_view base, PropStat& out) {
  if (IsDav(property, "getetag")) {
    out.etag = Trimmed(TextOf(property));
  } else if (IsCalDav(property, "calendar-data")) {
    // Kept as sent, without trimming: blanks and line ends belong to the iCalendar text.
    out.calendarData = TextOf(property);
  } else if (IsDav(property, "displayname")) {
    out.displayName = TextOf(property);
  } else if (IsDav(property, "sync-token")) {
    out.syncToken = Trimmed(TextOf(property));
  } else if (IsDav(property, "resourcetype")) {
    ForEachElement(property, [&](const xmlNode* type) {
      if (IsDav(type, "collection")) out.isCollection = true;
      if (IsCalDav(type, "calendar")) out.isCalendar = true;
    });
  } else if (IsCalDav(property, "supported-calendar-component-set")) {
    // Set before the children are read, so that a set sent empty stays an empty list and is told
    // apart from a property not sent.
    out.components.emplace();
    ForEachElement(property, [&](const xmlNode* comp) {
      if (!IsCalDav(comp, "comp")) return;
      xmlChar* name = xmlGetNoNsProp(comp, reinterpret_cast<const xmlChar*>("name"));
      if (name == nullptr) return;
      out.components->emplace_back(reinterpret_cast<const char*>(name));
      xmlFree(name);
    });
  } else if (IsDav(property, "current-user-principal")) {
    out.currentUserPrincipal = FirstHref(property, base);
  } else if (IsCalDav(property, "calendar-home-set")) {
    out.calendarHomeSet = FirstHref(property, base);
  } else if (IsCalDav(property, "schedule-inbox-URL")) {
    out.scheduleInboxUrl = FirstHref(property, base);
  } else if (IsCalDav(property, "schedule-default-calendar-URL")) {
    out.scheduleDefaultCalendarUrl = FirstHref(property, base);
  }
}

// Status and prop may come in either order, as both only fill in the struct. The status is not
// checked here, so the properties of a 404 propstat are read too; Found is what passes over them.
PropStat ReadPropStat(const xmlNode* node, std::string_view base) {
  PropStat propStat;
  ForEachElement(node, [&](const xmlNode* child) {
    if (IsDav(child, "status")) {
      propStat.status = StatusOf(Trimmed(TextOf(child)));
    } else if (IsDav(child, "prop")) {
      ForEachElement(child,
                     [&](const xmlNode* property) { ReadProperty(property, base, propStat); });
    }
  });
  return propStat;
}

std::vector<std::string> ConditionsOf(const xmlNode* error) {
  std::vector<std::string> conditions;
  ForEachElement(error,
                 [&](const xmlNode* condition) { conditions.push_back(ClarkName(condition)); });
  return conditions;
}

MultistatusResponse ReadResponse(const xmlNode* node, std::string_view base) {
  MultistatusResponse response;
  bool hrefSeen = false;
  ForEachElement(node, [&](const xmlNode* child) {
    if (IsDav(child, "href")) {
      std::string href = Resolve(base, Trimmed(TextOf(child)));
      // A flag and not href.empty() tells the first href: one that resolves to nothing must stay
      // the response's own, for ParseMultistatus to refuse, and not be replaced by the next.
      if (hrefSeen) {
        response.otherHrefs.push_back(std::move(href));
      } else {
        response.href = std::move(href);
        hrefSeen = true;
      }
    } else if (IsDav(child, "status")) {
      response.status = StatusOf(Trimmed(TextOf(child)));
    } else if (IsDav(child, "propstat")) {
      response.propStats.push_back(ReadPropStat(child, base));
    } else if (IsDav(child, "error")) {
      response.errors = ConditionsOf(child);
    } else if (IsDav(child, "responsedescription")) {
      response.description = Trimmed(TextOf(child));
    }
  });
  return response;
}

// The most attributes one element of an answer may have: a DAV answer has one or two, and
// libxml2 compares each with all before it.
constexpr std::size_t kMostAttributes = 256;

// Why the body is no answer to read, by a look at its markup in one linear pass before libxml2
// reads it; empty when nothing is amiss (malformed markup is left to libxml2 to name). A document
// type declaration is refused outright: no DAV answer has one, and its entities can make a small
// answer expand without end.
std::string RefusedMarkup(std::string_view body) {
  std::size_t at = 0;
  const auto skipTo = [&](std::string_view end, std::size_t from) {
    const std::size_t found = body.find(end, from);
    at = found == std::string_view::npos ? body.size() : found + end.size();
  };
  while ((at = body.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = body.substr(at);
    // Comments and CDATA begin with "<!" too, so they have to be tested before declarations are;
    // what they hold is text, and a "<!DOCTYPE" inside one is no declaration.
    if (rest.starts_with("<!--")) {
      skipTo("-->", at + 4);
    } else if (rest.starts_with("<![CDATA[")) {
      skipTo("]]>", at + 9);
    } else if (rest.starts_with("<?")) {
      skipTo("?>", at + 2);
    } else if (rest.starts_with("<!")) {
      return "it holds a document type or entity declaration, which no WebDAV answer has";
    } else {
      std::size_t attributes = 0;
      // Walks to the tag's closing ">", jumping over quoted values: in a='x>y=z' the inner ">"
      // does not end the tag and the second "=" does not count as an attribute.
      for (++at; at < body.size() && body[at] != '>'; ++at) {
        const char c = body[at];
        if (c == '"' || c == '\'') {
          const std::size_t close = body.find(c, at + 1);
          if (close == std::string_view::npos) return {};
          at = close;
        } else if (c == '=' && ++attributes > kMostAttributes) {
          return "an element has more than " + std::to_string(kMostAttributes) +
                 " attributes, which no WebDAV answer has";
        }
      }
    }
  }
  return {};
}

// libxml2 reports through us alone: its own reporting would print the server's text.
void IgnoreXmlError(void*, xmlErrorPtr) {}
void IgnoreGenericXmlError(void*, const char*, ...) {}

// The document, or a description of why it is none. Entities are never loaded from outside and
// the network is never used.
DocumentPtr ReadDocument(std::string_view body, std::string& fault) {
  xmlSetStructuredErrorFunc(nullptr, IgnoreXmlError);
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericXmlError);
  if (fault = RefusedMarkup(body); !fault.empty()) return nullptr;
  const std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
  if (!context) {
    fault = "the XML reader could not start";
    return nullptr;
  }
  // libxml2 takes the length as an int, so the size is checked before the cast below could wrap
  // it.
  if (body.size() > static_cast<std::size_t>(INT32_MAX)) {
    fault = "the answer is too large";
    return nullptr;
  }
  // No recovery option is given, so malformed XML yields a null document and not a partly built
  // tree.
  DocumentPtr document(
      xmlCtxtReadMemory(context.get(), body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!document) {
    // The error belongs to the context and has to be copied into the fault before the context is
    // freed. libxml2 ends its messages with a line break, hence the trimming.
    const xmlError* error = xmlCtxtGetLastError(context.get());
    if (error != nullptr && error->message != nullptr) {
      fault = ShownText(Trimmed(error->message)) + " at line " + std::to_string(error->line);
    } else {
      fault = "the answer is no XML";
    }
  }
  return document;
}

}  // namespace

Multistatus ParseMultistatus(std::string_view body, std::string_view requestUrl) {
  const auto failure = [&](const std::string& why) {
    return Error("The server's answer from " + ShownUrl(requestUrl) +
                 " is not a readable WebDAV multistatus: " + why +
                 ". The server may be no CalDAV server, or a proxy may stand in its way.");
  };
  std::string fault;
  const DocumentPtr document = ReadDocument(body, fault);
  if (!document) throw failure(fault);
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (!IsDav(root, "multistatus")) {
    throw failure(root == nullptr ? std::string("the document is empty")
                                  : "its root element is " + ClarkName(root));
  }
  Multistatus multistatus;
  ForEachElement(root, [&](const xmlNode* child) {
    if (IsDav(child, "response")) {
      multistatus.responses.push_back(ReadResponse(child, requestUrl));
      // One response without an href fails the whole answer, so a caller gets no list with a
      // nameless entry in it.
      if (multistatus.responses.back().href.empty()) throw failure("a response names no href");
    } else if (IsDav(child, "sync-token")) {
      multistatus.syncToken = Trimmed(TextOf(child));
    }
  });
  return multistatus;
}

// The fault text is dropped: the body of an error answer may well be an HTML page, and that means
// only that no condition was named.
std::vector<std::string> ParseErrorConditions(std::string_view body) {
  std::string fault;
  const DocumentPtr document = ReadDocument(body, fault);
  if (!document) return {};
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (!IsDav(root, "error")) return {};
  return ConditionsOf(root);
}

}  // namespace ferrymark::stores::caldav
