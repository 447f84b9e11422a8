#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brivo::api {

/// Um contato do painel. As chaves JSON seguem a ordem dos campos.
struct Contato {
    std::string tipo;
    std::optional<std::int64_t> id;
    std::string nome;
    std::optional<std::string> detalhe;
    std::optional<std::string> numero;
    std::optional<std::string> avatar_url;
    std::optional<std::string> relacionado_nome;
    std::optional<std::string> url;
    std::optional<std::map<std::string, std::string>> dados;
    std::vector<Contato> relacionados;

    bool operator==(const Contato&) const = default;
};

}  // namespace brivo::api
