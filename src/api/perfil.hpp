#pragma once
// O perfil do usuário no painel (/api/tui/me): a conexão com a central, o ramal e a pessoa.

#include "api/cliente_http.hpp"
#include "api/sessao_painel.hpp"
#include "nucleo/json_estrito.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

namespace brivo::api {

struct ConexaoTui {
    std::optional<std::string> servidor;
    std::optional<std::uint16_t> porta;
    std::string sipDominio;
    std::optional<std::uint32_t> registroExpiraSeg;
    std::optional<std::string> transporte;
};

struct RamalTui {
    std::string numero;
    std::string usuario;
    std::string senha;
    std::optional<std::string> displayName;
    std::optional<std::string> authUsuario;  // também aceito como "auth_usuario"
};

struct UsuarioTui {
    std::string nome;  // ausente = vazio
    std::optional<std::string> avatarUrl;
};

struct PerfilTui {
    bool habilitado = false;
    std::optional<std::string> mensagem;
    std::optional<ConexaoTui> conexao;
    std::optional<RamalTui> ramal;
    std::optional<UsuarioTui> usuario;
};

nucleo::Resultado<ConexaoTui, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                               std::type_identity<ConexaoTui>);
nucleo::Resultado<RamalTui, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                             std::type_identity<RamalTui>);
nucleo::Resultado<UsuarioTui, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                               std::type_identity<UsuarioTui>);
nucleo::Resultado<PerfilTui, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                              std::type_identity<PerfilTui>);

inline constexpr std::string_view texto_sem_permissao = "Seu usuário não tem permissão para usar o softphone.";
inline constexpr std::string_view texto_perfil_ilegivel = "Não foi possível ler a configuração do ramal.";

/// GET /api/tui/me com o token da sessão e o cliente dela. Conclui uma vez; retoma no
/// executor de quem chamou; não registra nada no log.
asio::awaitable<nucleo::Resultado<PerfilTui>> buscar_perfil_tui(const SessaoPainel& sessao);

/// {"nome":…,"avatarUrl":…}
nlohmann::ordered_json usuario_tui_json(const UsuarioTui& usuario);

}  // namespace brivo::api
