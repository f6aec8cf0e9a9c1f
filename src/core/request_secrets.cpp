#include "core/request_secrets.h"

#include <algorithm>
#include <exception>

#include "core/json.h"
#include "core/text.h"

namespace bridge {
namespace {

constexpr std::string_view kMarker = "[redacted]";

// The program serves one request at a time on one thread; the innermost
// collection of that thread is the one being filled.
thread_local RequestSecrets* current = nullptr;

// The forms a server could echo a secret in: as sent in an IMAP quoted
// string, in a JSON string, in a form body.
std::vector<std::string> written_forms(const std::string& secret) {
  std::vector<std::string> forms = {secret};
  std::string quoted;
  for (char c : secret) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  forms.push_back(std::move(quoted));
  std::string in_json = dump_compact(json(secret));
  forms.push_back(in_json.substr(1, in_json.size() - 2));
  forms.push_back(percent_encode(secret));
  return forms;
}

}  // namespace

RequestSecrets::RequestSecrets() : outer_(current) { current = this; }

RequestSecrets::~RequestSecrets() { current = outer_; }

std::string RequestSecrets::shown(std::string_view error_text) const {
  std::vector<std::string> forms;
  for (const auto& secret : secrets_)
    for (auto& form : written_forms(secret))
      if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  // Longer forms first, so that a secret holding another is replaced whole;
  // one pass, so that a marker is never searched again.
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string text;
  for (size_t i = 0; i < error_text.size();) {
    auto form = std::find_if(forms.begin(), forms.end(),
                             [&](const std::string& f) { return error_text.substr(i).starts_with(f); });
    if (form == forms.end()) {
      text += error_text[i++];
    } else {
      text += kMarker;
      i += form->size();
    }
  }
  return escape_control_characters(text);
}

void note_secret(std::string_view secret) {
  if (!current || secret.empty()) return;
  auto& kept = current->secrets_;
  if (std::find(kept.begin(), kept.end(), secret) == kept.end()) kept.emplace_back(secret);
}

std::string internal_error_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return std::string("internal error: ") + e.what();
  } catch (...) {
    return "internal error: unknown exception";
  }
}

}  // namespace bridge
