#include "core/sys/path.hpp"

namespace core {

Path Path::filename() const {
    const auto slash = text_.rfind('/');
    return slash == std::string::npos ? *this : Path(text_.substr(slash + 1));
}

Path Path::parent_path() const {
    auto slash = text_.rfind('/');
    if (slash == std::string::npos) return {};
    const auto end = text_.find_last_not_of('/', slash);
    if (end == std::string::npos) return Path("/");
    return Path(text_.substr(0, end + 1));
}

Path& Path::operator/=(std::string_view name) {
    if (!text_.empty() && text_.back() != '/') text_ += '/';
    text_ += name;
    return *this;
}

}  // namespace core
