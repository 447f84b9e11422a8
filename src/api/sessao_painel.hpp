#pragma once

#include <memory>
#include <optional>
#include <string>

namespace brivo::api {

class ClienteHttp;

/// A sessão do painel em uso. Nunca é serializada nem chega à interface.
/// Cópias compartilham o mesmo cliente (e, com ele, o mesmo conjunto de conexões).
struct SessaoPainel {
    std::string base_url;  // sem "/" no fim
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::shared_ptr<ClienteHttp> cliente;
};

}  // namespace brivo::api
