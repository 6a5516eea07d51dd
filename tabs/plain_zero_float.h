// Float rows whose range crosses zero. A spin box that rounds a small
// negative value, or a split of one signed value into two keys, can hand
// over a negative zero, whose settings text would be "-0"; these rows store
// a plain "0" instead.
#pragma once

#include <string_view>

class QString;
class QVBoxLayout;

namespace HalvaneLauncher {

class FloatRow;
class TabContext;

// The value with the sign of zero dropped; every other value unchanged.
float WithoutNegativeZero(float value);

// Like TabContext::Float (the schema's range and step, the key's tag), but
// a zero is always stored as "0". The key must have a schema row.
FloatRow* PlainZeroFloat(TabContext& context, QVBoxLayout* page, const QString& label, std::string_view key);

} // namespace HalvaneLauncher
