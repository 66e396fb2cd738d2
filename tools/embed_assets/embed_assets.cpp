// Build-time generator of an embedded file table.
//
//   tal-mosk-embed-assets <input folder> <output .cpp> <function name>
//
// Writes a C++ source that defines `const talmosk::core::AssetTable&
// talmosk::core::<function name>()` holding every regular file below the
// input folder, each compressed by itself as one Brotli stream, with its
// content type (by extension, else sniffed with libmagic) and the script hash
// sources of the files that are scripts. A missing input folder gives an
// empty table. The output is replaced whole (written beside it, then
// renamed), so an interrupted run never leaves half a table behind.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <magic.h>
#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;

struct ContentTypeRow {
  std::string_view extension;
  std::string_view content_type;
};

// What a front-end build produces; anything else is sniffed.
constexpr std::array<ContentTypeRow, 24> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".xml", "application/xml"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wasm", "application/wasm"},
}};

struct FileRow {
  std::string key;
  std::string content_type;
  std::string compressed;
  std::size_t size = 0;
  std::optional<std::string> script_hash;
};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Reads through the stream buffer in one call: the character-by-character
// iterator form trips GCC's -Wnull-dereference at -O2 inside the standard
// library.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

std::optional<std::string> sniff_content_type(const std::string& bytes) {
  magic_t cookie = magic_open(MAGIC_MIME_TYPE);
  if (cookie == nullptr) return std::nullopt;
  std::optional<std::string> found;
  if (magic_load(cookie, nullptr) == 0) {
    if (const char* type = magic_buffer(cookie, bytes.data(), bytes.size())) found = type;
  }
  magic_close(cookie);
  if (found && found->starts_with("text/")) *found += "; charset=utf-8";
  return found;
}

std::string content_type_for(const fs::path& path, const std::string& bytes) {
  const std::string extension = lower_ascii(path.extension().string());
  for (const ContentTypeRow& row : kContentTypes) {
    if (row.extension == extension) return std::string(row.content_type);
  }
  return sniff_content_type(bytes).value_or("application/octet-stream");
}

std::optional<std::string> brotli_compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t out_size = out.size();
  const BROTLI_BOOL ok = BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
      reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (ok != BROTLI_TRUE) return std::nullopt;
  out.resize(out_size);
  return out;
}

// "'sha256-<base64>'" over the bytes with CRLF and lone CR turned into LF.
std::optional<std::string> script_hash_source(const std::string& bytes) {
  std::string normalised;
  normalised.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      normalised += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      normalised += bytes[i];
    }
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(normalised.data(), normalised.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
  const int encoded_size = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(encoded_size)) +
         "'";
}

bool is_script(const fs::path& path) {
  const std::string extension = lower_ascii(path.extension().string());
  return extension == ".js" || extension == ".mjs";
}

std::optional<FileRow> load_row(const fs::path& root, const fs::path& file) {
  auto bytes = read_bytes(file);
  if (!bytes) {
    std::cerr << "tal-mosk-embed-assets: cannot read " << file << "\n";
    return std::nullopt;
  }
  auto compressed = brotli_compress(*bytes);
  if (!compressed) {
    std::cerr << "tal-mosk-embed-assets: cannot compress " << file << "\n";
    return std::nullopt;
  }
  FileRow row;
  row.key = "/" + file.lexically_relative(root).generic_string();
  row.content_type = content_type_for(file, *bytes);
  row.compressed = std::move(*compressed);
  row.size = bytes->size();
  if (is_script(file)) {
    row.script_hash = script_hash_source(*bytes);
    if (!row.script_hash) return std::nullopt;
  }
  return row;
}

std::optional<std::vector<FileRow>> load_rows(const fs::path& root) {
  std::vector<FileRow> rows;
  std::error_code error;
  if (!fs::is_directory(root, error)) return rows;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    auto row = load_row(root, it->path());
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  if (error) {
    std::cerr << "tal-mosk-embed-assets: cannot list " << root << ": " << error.message() << "\n";
    return std::nullopt;
  }
  std::sort(rows.begin(), rows.end(), [](const FileRow& a, const FileRow& b) { return a.key < b.key; });
  return rows;
}

// Every byte as a three-digit octal escape: unlike hex escapes they never
// swallow the character that follows.
void write_literal(std::ostream& out, std::string_view bytes) {
  constexpr std::size_t kBytesPerLine = 48;
  if (bytes.empty()) out << "\"\"";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % kBytesPerLine == 0) out << (i == 0 ? "\"" : "\"\n    \"");
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const std::array<char, 4> escape{'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                                     static_cast<char>('0' + (byte & 7))};
    out.write(escape.data(), escape.size());
  }
  if (!bytes.empty()) out << "\"";
}

std::string render(const std::vector<FileRow>& rows, const std::string& function_name) {
  std::ostringstream out;
  out << "// Generated by tal-mosk-embed-assets. Do not edit.\n"
         "#include \"core/embedded_assets.hpp\"\n\n"
         "namespace talmosk::core {\nnamespace {\n\n";
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out << "constexpr char kFile" << i << "[] =\n    ";
    write_literal(out, rows[i].compressed);
    out << ";\n\n";
    if (rows[i].script_hash) hashes.push_back(*rows[i].script_hash);
  }
  if (!rows.empty()) {
    out << "constexpr EmbeddedAsset kFiles[] = {\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out << "    {std::string_view(";
      write_literal(out, rows[i].key);
      out << ", " << rows[i].key.size() << "), std::string_view(";
      write_literal(out, rows[i].content_type);
      out << ", " << rows[i].content_type.size() << "), std::string_view(kFile" << i << ", " << rows[i].compressed.size()
          << "), " << rows[i].size << "},\n";
    }
    out << "};\n\n";
  }
  if (!hashes.empty()) {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : hashes) out << "    \"" << hash << "\",\n";
    out << "};\n\n";
  }
  out << "}  // namespace\n\nconst AssetTable& " << function_name << "() {\n"
      << "  static constexpr AssetTable kTable{"
      << (rows.empty() ? "std::span<const EmbeddedAsset>()" : "std::span<const EmbeddedAsset>(kFiles)") << ", "
      << (hashes.empty() ? "std::span<const std::string_view>()" : "std::span<const std::string_view>(kScriptHashes)")
      << "};\n  return kTable;\n}\n\n}  // namespace talmosk::core\n";
  return out.str();
}

bool write_whole(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tal-mosk-embed-assets <input folder> <output .cpp> <function name>\n";
    return 2;
  }
  const auto rows = load_rows(argv[1]);
  if (!rows) return 1;
  if (!write_whole(argv[2], render(*rows, argv[3]))) {
    std::cerr << "tal-mosk-embed-assets: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
