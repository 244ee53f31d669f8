/*
 * Builds a view of one entry by recording each attribute as its name plus a [begin, end) range
 * into one shared list of values. Lookups then slice that list without copying anything.
 */
#include "directory/directory_entry.h"

#include "directory/narrow_text.h"

namespace zqgroups {

EntryView::Attribute EntryView::attribute(size_t i) const {
  const Range& r = attributes_[i];
  return {r.name, std::span<const std::string_view>(values_.data() + r.begin, r.end - r.begin)};
}

std::span<const std::string_view> EntryView::Values(std::string_view attribute) const {
  for (size_t i = 0; i < attributes_.size(); ++i) {
    if (EqualsIgnoreAsciiCase(attributes_[i].name, attribute)) return this->attribute(i).values;
  }
  return {};
}

void EntryView::Start(std::string_view dn) {
  dn_ = dn;
  attributes_.clear();
  values_.clear();
}

void EntryView::AddAttribute(std::string_view name) {
  attributes_.push_back({name, values_.size(), values_.size()});
}

void EntryView::AddValue(std::string_view value) {
  values_.push_back(value);
  // Only the latest attribute's range grows, so values must follow their own attribute and an
  // AddAttribute must come first.
  attributes_.back().end = values_.size();
}

}  // namespace zqgroups
