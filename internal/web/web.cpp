#include "internal/web/web.h"

#include <cerrno>

namespace crv::web {

class LoginTemplate {};

Result<UI> UI::New(std::string_view) { return Status::Error("web presentation not built yet"); }

Result<AssetFile> UI::Asset(std::string_view) const { return Status::FromErrno(ENOENT); }

std::string UI::Page(std::string_view, std::string_view, std::string_view) const { return {}; }

std::string UI::Login(std::string_view) const { return {}; }

std::string chrome(std::string_view) { return {}; }

std::string resourceTags(std::string_view) { return {}; }

}  // namespace crv::web
