// The build's page maker: writes the documentation page that the program
// serves, once, on the build machine. The page is the stored head, the
// manual converted with its code blocks highlighted, and the stored foot.
//
//   lumeport_page_maker HEAD MANUAL FOOT HIGHLIGHT_DATA OUTPUT
//
// HIGHLIGHT_DATA is the folder of the highlighter's language data. The page
// is written next to OUTPUT and renamed into place, so that a failed run
// leaves no partial page behind for the build to embed.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "doc/markdown.h"

namespace {

std::optional<std::string> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path part = path.string() + ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  std::error_code error;
  if (out) {
    std::filesystem::rename(part, path, error);
    if (!error) return true;
  }
  std::filesystem::remove(part, error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: " << argv[0] << " HEAD MANUAL FOOT HIGHLIGHT_DATA OUTPUT\n";
    return 2;
  }
  const char* head_file = argv[1];
  const char* manual_file = argv[2];
  const char* foot_file = argv[3];
  const char* highlight_data = argv[4];
  const char* output = argv[5];

  std::optional<std::string> head = ReadFile(head_file);
  std::optional<std::string> manual = ReadFile(manual_file);
  std::optional<std::string> foot = ReadFile(foot_file);
  for (auto [file, bytes] :
       {std::pair{head_file, &head}, {manual_file, &manual}, {foot_file, &foot}}) {
    if (!*bytes) {
      std::cerr << "cannot read " << file << "\n";
      return 1;
    }
  }
  Result<std::string> body = doc::RenderMarkdown(*manual, highlight_data);
  if (!body.ok()) {
    std::cerr << "cannot convert " << manual_file << ": " << body.error() << "\n";
    return 1;
  }
  std::string page;
  page.reserve(head->size() + body->size() + foot->size());
  page.append(*head).append(*body).append(*foot);
  if (!WriteFile(output, page)) {
    std::cerr << "cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
