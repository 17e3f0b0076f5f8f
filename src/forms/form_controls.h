#pragma once
// The HTML form controls of every administration page and editor form, and the escaping
// that every piece of user data passes before it goes into a page. Keeping the markup in
// one place means that what a page writes is exactly what its POST handler reads back.
// Free functions that return a new fragment (no line end unless said) and keep no state;
// any thread.
//
// Names are written as given: they are the program's own identifiers. Labels and values
// are user data and always escaped; the text area escapes its name too.

#include <string>
#include <string_view>

namespace zelk {

// Replaces '"', '&', '\'', '<' and '>' by their entities and copies every other byte. The
// text ends at its first zero byte: that byte and everything after it are dropped.
std::string escapeHtml(std::string_view text);

// The label, one blank (also for an empty label), then the input.
std::string textInput(std::string_view label, std::string_view name, std::string_view value,
                      int size);
// The input, one blank, then the label.
std::string checkboxInput(std::string_view label, std::string_view name, std::string_view value,
                          bool checked);
std::string radioInput(std::string_view label, std::string_view name, std::string_view value,
                       bool checked);
std::string hiddenInput(std::string_view name, std::string_view value);
std::string submitButton(std::string_view name, std::string_view value);
// With rows 0 the height follows the value: its line count clamped into 1..7, plus one. A
// non-empty label stands on a line of its own above the area.
std::string textArea(std::string_view label, std::string_view name, std::string_view value,
                     int rows, int columns);

}  // namespace zelk
