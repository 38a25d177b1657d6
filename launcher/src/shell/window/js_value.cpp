#include "shell/window/js_value.h"

#include <algorithm>
#include <string>

namespace ec {
namespace {

JSCValue* js_string_of_valid(JSCContext* context, const std::string& utf8) {
  GBytes* bytes = g_bytes_new_static(utf8.data(), utf8.size());  // copied into the string
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// `text` with each run of bytes between NULs made UTF-8 (GLib's checks stop at a NUL, which
// JSON text may carry as \u0000).
std::string valid_utf8(const std::string& text) {
  std::string out;
  for (size_t start = 0; start <= text.size();) {
    size_t nul = std::min(text.find('\0', start), text.size());
    const char* piece = text.data() + start;
    const size_t length = nul - start;
    if (g_utf8_validate_len(piece, length, nullptr)) {
      out.append(piece, length);
    } else {
      gchar* mended = g_utf8_make_valid(piece, gssize(length));
      out += mended;
      g_free(mended);
    }
    if (nul < text.size()) out += '\0';
    start = nul + 1;
  }
  return out;
}

JSCValue* js_string(JSCContext* context, const std::string& text) {
  // One pass over the whole text in the usual case; a NUL or a bad byte takes the slow road.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr))
    return js_string_of_valid(context, valid_utf8(text));
  return js_string_of_valid(context, text);
}

}  // namespace

JSCValue* to_js(JSCContext* context, const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      return jsc_value_new_boolean(context, value.get<bool>());
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return jsc_value_new_number(context, value.get<double>());
    case Value::value_t::string:
      return js_string(context, value.get_ref<const std::string&>());
    case Value::value_t::array: {
      JSCValue* array = jsc_value_new_array(context, G_TYPE_NONE);
      guint index = 0;
      for (const Value& element : value) {
        JSCValue* item = to_js(context, element);
        jsc_value_object_set_property_at_index(array, index++, item);
        g_object_unref(item);
      }
      return array;
    }
    case Value::value_t::object: {
      JSCValue* object = jsc_value_new_object(context, nullptr, nullptr);
      for (const auto& [key, member] : value.items()) {
        JSCValue* item = to_js(context, member);
        jsc_value_object_set_property(object, key.c_str(), item);
        g_object_unref(item);
      }
      return object;
    }
    default:  // null, and the kinds JSON has no text for
      return jsc_value_new_null(context);
  }
}

}  // namespace ec
