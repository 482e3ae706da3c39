// Word documents reduced to their text: the main document part of the ZIP
// archive is streamed through an XML parser, so neither a huge entry nor a
// broken one costs more memory than the text itself.
#include <expat.h>
#include <zip.h>

#include <memory>

#include "store/store.h"

namespace orv::store {

namespace {

constexpr zip_uint64_t kMaxDocumentBytes = 64ull << 20;  // 64 MiB of XML at most
constexpr size_t kChunk = 64 << 10;

// The element's name without its namespace prefix.
std::string_view LocalName(const XML_Char* name) {
  std::string_view n(name);
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

void OnStart(void* user, const XML_Char* name, const XML_Char** /*attributes*/) {
  auto* text = static_cast<std::string*>(user);
  std::string_view local = LocalName(name);
  if (local == "tab") {
    *text += '\t';
  } else if (local == "br") {
    *text += '\n';
  } else if (local == "tc") {
    *text += " | ";
  }
}

void OnEnd(void* user, const XML_Char* name) {
  if (LocalName(name) == "p") *static_cast<std::string*>(user) += '\n';
}

void OnText(void* user, const XML_Char* s, int len) {
  static_cast<std::string*>(user)->append(s, static_cast<size_t>(len));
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

  std::string text;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (parser == nullptr) return Error("XML-Leser konnte nicht angelegt werden");
  XML_SetUserData(parser.get(), &text);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnText);

  // Any end of the walk keeps the text gathered so far: the document's own
  // end, an XML error, a damaged entry or the size cut.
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
  return text;
}

}  // namespace orv::store
