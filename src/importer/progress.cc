#include "importer/progress.h"

#include <fmt/format.h>

#include "util/quote.h"

namespace importer {

std::string StatusText(const FileProgress& progress, std::optional<std::chrono::seconds> left) {
  std::string text =
      fmt::format("{}: {} of {} rows, {} refused", util::QuoteIfControl(progress.file),
                  progress.done, progress.rows, progress.refused);
  if (left) {
    const long long s = left->count();
    if (s >= 3600) {
      text += fmt::format(", about {}:{:02}:{:02} left", s / 3600, s / 60 % 60, s % 60);
    } else {
      text += fmt::format(", about {}:{:02} left", s / 60, s % 60);
    }
  }
  return text;
}

void StatusLine::Update(const FileProgress& progress) {
  const auto now = clock_();
  if (progress.ended) {
    if (drawn_) show_("");
    file_.clear();
    drawn_.reset();
    return;
  }
  if (progress.file != file_ || !drawn_) {
    file_ = progress.file;
    began_ = now;
    done_at_begin_ = progress.done;
  } else if (now - *drawn_ < kRedraw) {
    return;
  }
  std::optional<std::chrono::seconds> left;
  const std::size_t done_here = progress.done - done_at_begin_;
  if (done_here > 0 && progress.done <= progress.rows) {
    const auto per_row = (now - began_) / done_here;
    left = std::chrono::ceil<std::chrono::seconds>(per_row * (progress.rows - progress.done));
  }
  show_(StatusText(progress, left));
  drawn_ = now;
}

}  // namespace importer
