// Word documents reduced to the text Word shows: the main document part of
// the ZIP archive is streamed through an XML parser, so neither a huge entry
// nor a broken one costs more memory than the text itself, and the text, the
// nesting depth and the entities are bounded.
#include <expat.h>
#include <zip.h>

#include <memory>

#include "store/store.h"

namespace orv::store {

namespace {

constexpr zip_uint64_t kMaxDocumentBytes = 64ull << 20;  // 64 MiB of XML at most
constexpr size_t kChunk = 64 << 10;
// The text goes out with every later request of the chat. 1 MiB is about
// 250,000 tokens, more than a model's whole context window takes, so a longer
// text could never be sent anyway.
constexpr size_t kMaxText = 1 << 20;
// Word nests a table cell's text about eight levels deep per table; no real
// document comes near this, and the parser keeps every open level in memory.
constexpr size_t kMaxDepth = 256;

// The element's name without its namespace prefix.
std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Elements whose content Word does not show with changes accepted: deleted
// and moved-away text, field codes and tab-stop definitions.
bool IsInvisible(std::string_view local) {
  return local == "del" || local == "moveFrom" || local == "delText" || local == "instrText" ||
         local == "delInstrText" || local == "tabs";
}

// <w:vanish/> in a run's properties hides the run, unless its value says off.
bool SaysOn(const XML_Char** attributes) {
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    if (LocalName(a[0]) != "val") continue;
    std::string_view v = a[1];
    return v != "0" && v != "false" && v != "off";
  }
  return true;
}

// The state of one walk through the document.
struct Walk {
  XML_Parser parser = nullptr;
  std::string text;
  size_t depth = 0;
  size_t invisible_from = 0;  // depth of the outermost invisible element, 0: none
  size_t run_depth = 0;       // depth of the open run <w:r>, 0: none
  bool run_hidden = false;

  bool Visible() const { return invisible_from == 0 && !run_hidden; }

  void Append(std::string_view s) {
    if (!Visible()) return;
    if (text.size() + s.size() > kMaxText) {
      s = s.substr(0, kMaxText - text.size());
      // Never end inside a character: a last character cut short goes.
      size_t start = s.size();
      while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
      if (start > 0) {
        auto lead = static_cast<unsigned char>(s[start - 1]);
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (s.size() - (start - 1) < length) s = s.substr(0, start - 1);
      }
      text.append(s);
      XML_StopParser(parser, XML_FALSE);
      return;
    }
    text.append(s);
  }
};

void OnStart(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* walk = static_cast<Walk*>(user);
  if (++walk->depth > kMaxDepth) {
    XML_StopParser(walk->parser, XML_FALSE);
    return;
  }
  std::string_view local = LocalName(name);
  if (walk->invisible_from == 0 && IsInvisible(local)) walk->invisible_from = walk->depth;
  if (local == "r") {
    walk->run_depth = walk->depth;
    walk->run_hidden = false;
  } else if (local == "vanish" && walk->run_depth != 0) {
    walk->run_hidden = SaysOn(attributes);
  } else if (local == "tab") {
    walk->Append("\t");
  } else if (local == "br") {
    walk->Append("\n");
  } else if (local == "tc") {
    walk->Append(" | ");
  }
}

void OnEnd(void* user, const XML_Char* name) {
  auto* walk = static_cast<Walk*>(user);
  std::string_view local = LocalName(name);
  if (local == "p") walk->Append("\n");
  if (walk->depth == walk->invisible_from) walk->invisible_from = 0;
  if (walk->depth == walk->run_depth) {
    walk->run_depth = 0;
    walk->run_hidden = false;
  }
  --walk->depth;
}

void OnText(void* user, const XML_Char* s, int len) {
  static_cast<Walk*>(user)->Append(std::string_view(s, static_cast<size_t>(len)));
}

// A document that declares entities is read no further: expanding them
// could turn a few bytes into any amount of text. Only the predefined
// entities (&amp; and the like) are decoded.
void OnEntityDeclaration(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                         const XML_Char*, const XML_Char*, const XML_Char*) {
  XML_StopParser(static_cast<Walk*>(user)->parser, XML_FALSE);
}

Error ZipError(zip_error_t* error) {
  return Error(zip_error_strerror(error), ErrorCode::kInvalid);
}

struct ArchiveCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

Result<std::string> DocxText(std::string_view content) {
  zip_error_t error;
  zip_error_init(&error);
  // The source only borrows the bytes (freep = 0); the archive owns the source.
  zip_source_t* source = zip_source_buffer_create(content.data(), content.size(), 0, &error);
  if (source == nullptr) {
    Error e = ZipError(&error);
    zip_error_fini(&error);
    return e;
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (archive == nullptr) {
    zip_source_free(source);
    Error e = ZipError(&error);
    zip_error_fini(&error);
    return e;
  }
  zip_error_fini(&error);

  zip_int64_t index = zip_name_locate(archive.get(), "word/document.xml", 0);
  if (index < 0) return Error("kein Dokumentinhalt", ErrorCode::kNotFound);
  std::unique_ptr<zip_file_t, EntryCloser> entry(
      zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
  if (entry == nullptr) return ZipError(zip_get_error(archive.get()));

  Walk walk;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (parser == nullptr) return Error("XML-Leser konnte nicht angelegt werden");
  walk.parser = parser.get();
  XML_SetUserData(parser.get(), &walk);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);
  XML_SetEntityDeclHandler(parser.get(), OnEntityDeclaration);

  // Any end of the walk keeps the text gathered so far: the document's own
  // end, an XML error, a damaged entry, a size or depth cut or an entity
  // declaration.
  std::string chunk(kChunk, '\0');
  zip_uint64_t total = 0;
  for (;;) {
    zip_uint64_t want = std::min<zip_uint64_t>(kChunk, kMaxDocumentBytes - total);
    zip_int64_t n = want == 0 ? 0 : zip_fread(entry.get(), chunk.data(), want);
    if (n < 0) break;
    total += static_cast<zip_uint64_t>(n);
    bool last = n == 0;
    if (XML_Parse(parser.get(), chunk.data(), static_cast<int>(n), last) != XML_STATUS_OK || last) {
      break;
    }
  }
  return std::move(walk.text);
}

}  // namespace orv::store
