#include "release.hpp"

#include <array>
#include <bitset>

#include <nlohmann/json.hpp>

#include "checksum.hpp"
#include "json_strict.hpp"

namespace core {

namespace {

using json = nlohmann::json;

// The operating-system part of "<os>-x64".
std::string_view platform_os(std::string_view platform) { return platform.substr(0, platform.find('-')); }

enum Member : std::size_t { DownloadUrl, FeatureVersion, PackageType, Version, Filename, Size, Sha1Member, Other };

constexpr std::array<std::string_view, 7> member_names = {"downloadUrl", "featureVersion", "packageType", "version",
                                                         "filename",    "size",           "sha1"};
constexpr std::size_t required_members = 6;

Member member_of(std::string_view key) {
    for (std::size_t i = 0; i < member_names.size(); ++i)
        if (member_names[i] == key) return static_cast<Member>(i);
    return Other;
}

// Checks every record while the answer is read and keeps only the first, so
// nothing but that record is ever built in memory.
class ReleaseListReader final : public nlohmann::json_sax<json> {
public:
    std::optional<JavaRelease> first;
    std::string error;

    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("a boolean"); }
    bool number_integer(number_integer_t) override { return scalar("a negative number"); }
    bool number_float(number_float_t, const string_t&) override { return scalar("a fractional number"); }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool number_unsigned(number_unsigned_t v) override {
        if (!in_member_value()) return scalar("a number");
        switch (member_) {
            case FeatureVersion:
                if (v > 0xFFFFFFFFu) return wrong("featureVersion is out of range");
                record_.featureVersion = static_cast<std::uint32_t>(v);
                return true;
            case Size:
                record_.size = v;
                return true;
            case Sha1Member:
            case Other:
                return true;
            default:
                return scalar("a number");
        }
    }

    bool string(string_t& v) override {
        if (!in_member_value()) return scalar("a string");
        switch (member_) {
            case DownloadUrl: record_.downloadUrl = std::move(v); return true;
            case PackageType: record_.packageType = std::move(v); return true;
            case Version: record_.version = std::move(v); return true;
            case Filename: record_.filename = std::move(v); return true;
            case Sha1Member:
                if (is_sha1_hex(v)) record_.sha1 = std::move(v);
                return true;
            case Other: return true;
            default: return scalar("a string");
        }
    }

    bool start_object(std::size_t) override {
        if (depth_ == 1) {
            record_ = JavaRelease{};
            seen_.reset();
        } else if (!nested_ok()) {
            return scalar("an object");
        }
        ++depth_;
        return true;
    }

    bool key(string_t& k) override {
        if (depth_ != 2) return true;  // inside a skipped member
        // Only the members read must be unique; unknown ones are skipped whole.
        Member m = member_of(k);
        if (m != Other) {
            if (seen_.test(m)) return wrong("duplicate member `" + k + "`");
            seen_.set(m);
        }
        member_ = m;
        return true;
    }

    bool end_object() override {
        --depth_;
        if (depth_ == 1) {
            for (std::size_t i = 0; i < required_members; ++i)
                if (!seen_.test(i)) return wrong("missing member `" + std::string(member_names[i]) + "`");
            if (!first) first = std::move(record_);
        }
        return true;
    }

    bool start_array(std::size_t) override {
        if (depth_ != 0 && !nested_ok()) return scalar("an array");
        ++depth_;
        return true;
    }

    bool end_array() override {
        --depth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

private:
    // A value directly under a record's member (not nested deeper).
    bool in_member_value() const { return depth_ == 2; }

    // Objects and arrays are allowed only as values of skipped members, at any depth.
    bool nested_ok() const { return depth_ > 2 || (depth_ == 2 && (member_ == Other || member_ == Sha1Member)); }

    bool scalar(std::string_view what) {
        if (depth_ > 2) return true;
        if (depth_ == 2 && (member_ == Other || member_ == Sha1Member)) return true;
        if (depth_ == 2) return wrong("member `" + std::string(member_names[member_]) + "` is " + std::string(what));
        if (depth_ == 1) return wrong("a release is " + std::string(what) + ", not an object");
        return wrong("the answer is " + std::string(what) + ", not an array");
    }

    bool wrong(std::string message) {
        error = std::move(message);
        return false;
    }

    int depth_ = 0;
    Member member_ = Other;
    JavaRelease record_;
    std::bitset<member_names.size()> seen_;
};

}  // namespace

std::string release_query(std::string_view platform) {
    return "/v1/liberica/releases?version-modifier=latest&version-feature=25&bitness=64&os=" +
           std::string(platform_os(platform)) + "&arch=x86&package-type=tar.gz&bundle-type=jre-full";
}

Result<JavaRelease> parse_release_list(std::string_view body) {
    ReleaseListReader reader;
    if (auto r = run_json_reader(body, reader); !r) return std::unexpected(r.error());
    if (!reader.first) return fail("No releases found");
    return std::move(*reader.first);
}

Result<JavaRelease> fetch_latest_release(const ReleaseOptions& options) {
    std::string body;
    std::optional<long> refused;
    auto on_head = [&](const HttpHead& head) {
        if (head.status >= 400 && head.status <= 599) refused = head.status;
        return !refused;
    };
    auto on_body = [&](std::span<const char> data) -> Result<void> {
        if (body.size() + data.size() > options.max_body_bytes)
            return fail("release list larger than " + std::to_string(options.max_body_bytes) + " bytes");
        body.append(data.data(), data.size());
        return {};
    };
    auto head = http_get(options.service_url + release_query(options.platform), std::nullopt, options.http, on_head,
                         on_body);
    if (!head) return std::unexpected(head.error());
    if (refused) return std::unexpected(http_status_error(*refused));
    return parse_release_list(body);
}

JavaRelease fallback_release(std::string_view platform, std::string_view fallback_host,
                             std::string_view fallback_sha1) {
    const std::string filename = "bellsoft-jre25+37-" + std::string(platform_os(platform)) + "-amd64-full.tar.gz";
    JavaRelease release;
    release.downloadUrl = std::string(fallback_host) + "/bell-sw/Liberica/releases/download/25+37/" + filename;
    release.featureVersion = 25;
    release.packageType = "tar.gz";
    release.version = "25+37";
    release.filename = filename;
    release.size = 117540219;
    if (!fallback_sha1.empty()) release.sha1 = std::string(fallback_sha1);
    return release;
}

}  // namespace core
