// Build-time tool: turns a web site folder into a C++ source that carries every file compressed
// with Brotli, the table that looks them up, and the script hashes of the content-security
// policy.
//
//   quorrel_embed_assets --site DIR --out FILE.cpp --function NAME
//
// The output is rewritten only when its text changed, so an unchanged site costs no rebuild.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path site;
  fs::path out;
  std::string function;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string brotli(const std::string& bytes, bool text) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A policy hash source: 'sha256-' and the Base64 of the digest, in single quotes.
std::string hash_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr)) {
    throw std::runtime_error("SHA-256 failed");
  }
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(written)) + "'";
}

bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_text(const std::string& key) {
  for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map", ".webmanifest"}) {
    if (ends_with(key, ext)) return true;
  }
  return false;
}

// Inline scripts of a page: the bodies of <script> elements without a src attribute. Build output
// is plain markup, so a scan for the tags does; it never runs on anything but the site's pages.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::string lower = html;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> scripts;
  size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    size_t open_end = lower.find('>', at);
    if (open_end == std::string::npos) break;
    std::string attributes = lower.substr(at + 7, open_end - at - 7);
    size_t close = lower.find("</script", open_end);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (size_t src = attributes.find("src"); src != std::string::npos; src = attributes.find("src", src + 3)) {
      size_t next = attributes.find_first_not_of(" \t\r\n", src + 3);
      bool starts_name = src == 0 || std::isspace(static_cast<unsigned char>(attributes[src - 1]));
      if (starts_name && next != std::string::npos && attributes[next] == '=') has_src = true;
    }
    if (!has_src && close > open_end + 1) scripts.push_back(html.substr(open_end + 1, close - open_end - 1));
    at = close;
  }
  return scripts;
}

std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(8) const unsigned char " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

std::string generate(const Options& options) {
  if (!fs::is_directory(options.site)) throw std::runtime_error("Not a folder: " + options.site.string());
  std::map<std::string, fs::path> files;  // by key, so the table is sorted by bytes
  for (const auto& entry : fs::recursive_directory_iterator(options.site)) {
    if (!entry.is_regular_file()) continue;
    files.emplace("/" + fs::relative(entry.path(), options.site).generic_string(), entry.path());
  }
  if (!files.contains("/index.html")) throw std::runtime_error("The site has no index.html: " + options.site.string());

  std::ostringstream out;
  out << "// Generated by quorrel_embed_assets from the web UI's build output. Do not edit.\n"
         "#include \"desktop/assets.hpp\"\n\nnamespace desktop {\nnamespace {\n\n";
  std::vector<std::string> rows;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  size_t index = 0;
  for (const auto& [key, path] : files) {
    std::string bytes = read_file(path);
    std::string packed = brotli(bytes, is_text(key));
    std::string name = "asset_" + std::to_string(index++);
    write_bytes(out, name, packed);
    rows.push_back("{" + cpp_literal(key) + ", {" + name + ", " + std::to_string(packed.size()) + "}, " +
                   std::to_string(bytes.size()) + "}");
    if (ends_with(key, ".js") || ends_with(key, ".mjs")) script_hashes.push_back(hash_source(bytes));
    if (ends_with(key, ".html")) {
      std::vector<std::string> hashes;
      for (const auto& script : inline_scripts(bytes)) hashes.push_back(hash_source(script));
      pages.emplace_back(key, std::move(hashes));
    }
  }
  out << "\nconst AssetEntry entries[] = {\n";
  for (const auto& row : rows) out << "    " << row << ",\n";
  out << "};\n\nconst std::string_view script_hashes[] = {";
  for (const auto& hash : script_hashes) out << cpp_literal(hash) << ", ";
  if (script_hashes.empty()) out << "\"\"";
  out << "};\n\n";
  size_t page_index = 0;
  for (const auto& [key, hashes] : pages) {
    out << "const std::string_view page_" << page_index++ << "[] = {";
    for (const auto& hash : hashes) out << cpp_literal(hash) << ", ";
    if (hashes.empty()) out << "\"\"";
    out << "};\n";
  }
  out << "\nconst PageHashes pages[] = {\n";
  page_index = 0;
  for (const auto& [key, hashes] : pages) {
    out << "    {" << cpp_literal(key) << ", std::span(page_" << page_index++ << ", " << hashes.size() << ")},\n";
  }
  out << "};\n\n";
  out << "}  // namespace\n\nconst AssetTable& " << options.function
      << "() {\n  static const AssetTable table{entries, std::span(script_hashes, " << script_hashes.size()
      << "), pages};\n  return table;\n}\n";
  out << "\n}  // namespace desktop\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--site") {
      options.site = argv[i + 1];
    } else if (flag == "--out") {
      options.out = argv[i + 1];
    } else if (flag == "--function") {
      options.function = argv[i + 1];
    } else {
      std::cerr << "quorrel_embed_assets: unknown option " << flag << "\n";
      return 2;
    }
  }
  if (options.site.empty() || options.out.empty() || options.function.empty()) {
    std::cerr << "usage: quorrel_embed_assets --site DIR --out FILE.cpp --function NAME\n";
    return 2;
  }
  try {
    std::string text = generate(options);
    std::error_code ignored;
    if (fs::exists(options.out, ignored) && read_file(options.out) == text) return 0;
    fs::create_directories(options.out.parent_path());
    fs::path temporary = options.out;
    temporary += ".tmp";
    {
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << text;
      if (!file.flush()) throw std::runtime_error("Cannot write " + temporary.string());
    }
    fs::rename(temporary, options.out);
  } catch (const std::exception& error) {
    std::cerr << "quorrel_embed_assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
