#include "importer/told_problems.h"

#include <map>
#include <mutex>

namespace importer {
namespace {

struct ToldProblems {
  std::mutex mu;
  std::map<std::string, std::string> text_by_file;
};

ToldProblems& Told() {
  static auto* told = new ToldProblems;  // used until the process ends
  return *told;
}

}  // namespace

void TellFileProblem(const logger::Logger& log, const std::string& key, const std::string& text,
                     logger::Event event) {
  bool news = false;
  {
    std::lock_guard lock(Told().mu);
    auto [it, added] = Told().text_by_file.try_emplace(key, text);
    news = added || it->second != text;
    it->second = text;
  }
  if (news) {
    log.Error(text, event);
  } else {
    log.Warn(text + " (again)");
  }
}

std::optional<std::string> ForgetProblem(const std::string& key) {
  std::lock_guard lock(Told().mu);
  auto it = Told().text_by_file.find(key);
  if (it == Told().text_by_file.end()) return std::nullopt;
  std::string text = std::move(it->second);
  Told().text_by_file.erase(it);
  return text;
}

}  // namespace importer
