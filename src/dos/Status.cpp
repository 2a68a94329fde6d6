/*
 * Carries the outcome of a DOS operation from where it fails to the line that reports it. The
 * named constructors each fill a Rep and hand it to the private constructor, after which it is
 * const; Prefixed builds a new one instead of changing it. Reason and Line put the text together
 * only when asked.
 */
#include "dos/Status.h"

#include "dos/Dos.h"
#include "dos/ErrorText.h"
#include "text/CodePage437.h"

namespace veltar::dos {

namespace {

// Lets the accessors return a reference even when ok, where there is no Rep to refer into.
const std::string& Empty() {
  static const std::string empty;
  return empty;
}

}  // namespace

Status::Status(Rep rep) : rep_(std::make_unique<const Rep>(std::move(rep))) {}

Status::Status(const Status& other)
    : rep_(other.rep_ ? std::make_unique<const Rep>(*other.rep_) : nullptr) {}

Status& Status::operator=(const Status& other) {
  // Only saves a copy: the new Rep is built before the old one is freed.
  if (this != &other) {
    rep_ = other.rep_ ? std::make_unique<const Rep>(*other.rep_) : nullptr;
  }
  return *this;
}

Status Status::Failed(std::string file, DosError code,
                      std::string systemReason) {
  Rep rep;
  rep.file = std::move(file);
  rep.code = code;
  rep.systemReason = std::move(systemReason);
  return Status(std::move(rep));
}

Status Status::Problem(std::string file, std::string words) {
  Rep rep;
  rep.file = std::move(file);
  rep.words = std::move(words);
  return Status(std::move(rep));
}

Status Status::LockRefused(std::string file, std::string words) {
  Rep rep;
  rep.file = std::move(file);
  rep.words = std::move(words);
  rep.lockRefused = true;
  return Status(std::move(rep));
}

// Prefixes stack outermost first: "record size 0" prefixed with "bad header" gives "bad header:
// record size 0". The file, code and lock flag carry over.
Status Status::Prefixed(std::string_view words) const {
  if (ok()) return {};
  Rep rep = *rep_;
  std::string said(words);
  if (!rep.words.empty()) {
    said += ": ";
    said += rep.words;
  }
  rep.words = std::move(said);
  return Status(std::move(rep));
}

const std::string& Status::file() const { return ok() ? Empty() : rep_->file; }

DosError Status::code() const { return ok() ? kOk : rep_->code; }

const std::string& Status::systemReason() const {
  return ok() ? Empty() : rep_->systemReason;
}

const std::string& Status::words() const {
  return ok() ? Empty() : rep_->words;
}

bool Status::lockRefused() const { return !ok() && rep_->lockRefused; }

std::string Status::Reason() const {
  if (ok()) return {};
  std::string text = rep_->words;
  // Problem and LockRefused leave the code at kOk, so their words stand alone.
  if (rep_->code != kOk) {
    if (!text.empty()) text += ": ";
    text += FailureText(rep_->code, rep_->systemReason);
  }
  return text;
}

std::string Status::Line() const {
  if (ok() || rep_->file.empty()) return Reason();
  return text::ShowHostText(rep_->file) + ": " + Reason();
}

std::string Status::Line(Dos& dos) const {
  if (ok() || rep_->file.empty()) return Reason();
  // DescribePath gets the stored name, not its display form.
  return Line() + " (" + dos.DescribePath(rep_->file) + ")";
}

}  // namespace veltar::dos
