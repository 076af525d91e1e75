/*
 * Fixes the JSON shape of each of the four records as a constant table of fields. Each entry gives
 * the key, whether it must be present, a reader lambda that fills the member and a writer lambda
 * that emits it. The tables are wrapped in named RecordType constants, and the record_type
 * specialisations hand those out to the generic readers and writers in the header. The order of
 * entries is the order in which keys are written.
 */
#include "app/records.h"

namespace vellumark {
namespace {

using json::Field;
using json::Presence;
using json::Reader;
using json::Writer;

// Both keys are optional, so an object that lacks either one still reads as a config.
constexpr Field<AppConfig> kAppConfigFields[] = {
    {"apiBaseUrl", Presence::optional,
     [](Reader& r, AppConfig& v) { return r.read_optional_string(v.api_base_url); },
     [](Writer& w, const AppConfig& v) { w.optional_string(v.api_base_url); }},
    {"closeAction", Presence::optional,
     [](Reader& r, AppConfig& v) { return r.read_optional_string(v.close_action); },
     [](Writer& w, const AppConfig& v) { w.optional_string(v.close_action); }},
};

// Every key is required. x and y are read as signed 32-bit values, so a window may be placed at
// negative coordinates, while width and height are read as unsigned.
constexpr Field<WindowBounds> kWindowBoundsFields[] = {
    {"x", Presence::required, [](Reader& r, WindowBounds& v) { return r.read_i32(v.x); },
     [](Writer& w, const WindowBounds& v) { w.integer(v.x); }},
    {"y", Presence::required, [](Reader& r, WindowBounds& v) { return r.read_i32(v.y); },
     [](Writer& w, const WindowBounds& v) { w.integer(v.y); }},
    {"width", Presence::required, [](Reader& r, WindowBounds& v) { return r.read_u32(v.width); },
     [](Writer& w, const WindowBounds& v) { w.unsigned_integer(v.width); }},
    {"height", Presence::required, [](Reader& r, WindowBounds& v) { return r.read_u32(v.height); },
     [](Writer& w, const WindowBounds& v) { w.unsigned_integer(v.height); }},
    {"maximized", Presence::required,
     [](Reader& r, WindowBounds& v) { return r.read_bool(v.maximized); },
     [](Writer& w, const WindowBounds& v) { w.boolean(v.maximized); }},
};

constexpr Field<LoginProfile> kLoginProfileFields[] = {
    {"email", Presence::required, [](Reader& r, LoginProfile& v) { return r.read_string(v.email); },
     [](Writer& w, const LoginProfile& v) { w.string(v.email); }},
    {"encryptedPassword", Presence::required,
     [](Reader& r, LoginProfile& v) { return r.read_string(v.encrypted_password); },
     [](Writer& w, const LoginProfile& v) { w.string(v.encrypted_password); }},
    {"autoLogin", Presence::required,
     [](Reader& r, LoginProfile& v) { return r.read_bool(v.auto_login); },
     [](Writer& w, const LoginProfile& v) { w.boolean(v.auto_login); }},
};

// The profiles list is read and written through the LoginProfile table, so each element's keys
// come from the same place as a lone profile's.
constexpr Field<LoginProfilesFile> kLoginProfilesFileFields[] = {
    {"profiles", Presence::required,
     [](Reader& r, LoginProfilesFile& v) {
       return r.read_records(v.profiles, record_type<LoginProfile>());
     },
     [](Writer& w, const LoginProfilesFile& v) {
       w.records(v.profiles, record_type<LoginProfile>());
     }},
    {"lastUsedEmail", Presence::optional,
     [](Reader& r, LoginProfilesFile& v) { return r.read_optional_string(v.last_used_email); },
     [](Writer& w, const LoginProfilesFile& v) { w.optional_string(v.last_used_email); }},
};

constexpr json::RecordType<AppConfig> kAppConfig{"AppConfig", kAppConfigFields};
constexpr json::RecordType<WindowBounds> kWindowBounds{"WindowBounds", kWindowBoundsFields};
constexpr json::RecordType<LoginProfile> kLoginProfile{"LoginProfile", kLoginProfileFields};
constexpr json::RecordType<LoginProfilesFile> kLoginProfilesFile{"LoginProfilesFile",
                                                                 kLoginProfilesFileFields};

}  // namespace

// Each specialisation returns a reference to a namespace-scope constant, so the reference stays
// valid for the life of the program.
template <>
const json::RecordType<AppConfig>& record_type<AppConfig>() {
  return kAppConfig;
}
template <>
const json::RecordType<WindowBounds>& record_type<WindowBounds>() {
  return kWindowBounds;
}
template <>
const json::RecordType<LoginProfile>& record_type<LoginProfile>() {
  return kLoginProfile;
}
template <>
const json::RecordType<LoginProfilesFile>& record_type<LoginProfilesFile>() {
  return kLoginProfilesFile;
}

}  // namespace vellumark
