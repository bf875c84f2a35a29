#include "json_strict.hpp"

#include <vector>

namespace core {

namespace {

using json = nlohmann::json;

// Builds the DOM like nlohmann's own parser but refuses duplicate keys.
class StrictBuilder final : public nlohmann::json_sax<json> {
public:
    json root;
    std::string error;

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        json* slot = place(json::object());
        if (!slot) return false;
        stack_.push_back(slot);
        return true;
    }
    bool key(string_t& k) override {
        json& obj = *stack_.back();
        if (obj.contains(k)) {
            error = "duplicate key `" + k + "`";
            return false;
        }
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        json* slot = place(json::array());
        if (!slot) return false;
        stack_.push_back(slot);
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

private:
    bool put(json v) { return place(std::move(v)) != nullptr; }

    json* place(json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        return &(parent[pending_key_] = std::move(v));
    }

    std::vector<json*> stack_;
    std::string pending_key_;
};

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) {
    StrictBuilder builder;
    if (auto r = run_json_reader(text, builder); !r) return std::unexpected(r.error());
    return std::move(builder.root);
}

bool is_plain_unsigned(const nlohmann::json& v, std::uint64_t max) {
    return v.is_number_unsigned() && v.get<std::uint64_t>() <= max;
}

}  // namespace core
