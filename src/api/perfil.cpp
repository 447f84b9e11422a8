/*
 * Fetches the user's profile from the panel and turns its JSON into structs. buscar_perfil_tui
 * sends the request with the session's own client and token, then hands the body to
 * ler_corpo_como, which reaches the PerfilTui reader through its type_identity tag. Each reader
 * fills a local struct and returns it whole or returns a FalhaJson. The fetch replaces that
 * failure with one fixed phrase, so parsing details stop there.
 */
#include "api/perfil.hpp"

#include "api/erros_http.hpp"
#include "api/requisicoes.hpp"

#include <fmt/format.h>

namespace brivo::api {

using nucleo::falha;
namespace json = nucleo::json;
using json::vincular;

namespace {

// Na forma de array os quatro primeiros valores são obrigatórios (null onde o campo aceita).
nucleo::Resultado<void, json::FalhaJson> exigir_quatro_no_array(const json::Valor& v) {
    // lista() tells the array form apart, so a value in object form passes untouched. An array of
    // 3 fails with "invalid length 3, expected at least 4 elements"; one of 4 passes, and a
    // missing fifth value is left to ler_registro.
    if (const auto* lista = v.lista(); lista && lista->size() < 4)
        return falha(json::FalhaJson{json::ErroJson::ausente, {},
                                     fmt::format("invalid length {}, expected at least 4 elements", lista->size())});
    return {};
}

}  // namespace

nucleo::Resultado<ConexaoTui, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<ConexaoTui>) {
    if (auto r = exigir_quatro_no_array(v); !r) return falha(std::move(r.erro()));
    ConexaoTui c;
    auto r = json::ler_registro(v, vincular("servidor", c.servidor), vincular("porta", c.porta),
                                vincular("sipDominio", c.sipDominio),
                                vincular("registroExpiraSeg", c.registroExpiraSeg),
                                vincular("transporte", c.transporte));
    if (!r) return falha(std::move(r.erro()));
    return c;
}

nucleo::Resultado<RamalTui, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<RamalTui>) {
    if (auto r = exigir_quatro_no_array(v); !r) return falha(std::move(r.erro()));
    RamalTui ramal;
    auto r = json::ler_registro(v, vincular("numero", ramal.numero), vincular("usuario", ramal.usuario),
                                vincular("senha", ramal.senha), vincular("displayName", ramal.displayName),
                                vincular("authUsuario", ramal.authUsuario));
    if (!r) return falha(std::move(r.erro()));
    // "auth_usuario" é outro nome do mesmo campo: só num objeto, e nunca junto com o outro.
    if (const auto* objeto = v.objeto()) {
        // Presence counts, not the value: {"authUsuario":null,"auth_usuario":"x"} is refused as a
        // duplicate. The scan runs over the whole object because the main key may come after the
        // alternative one, and a second "auth_usuario" must be noticed too.
        const json::Valor* alternativo = nullptr;
        bool tem_principal = false;
        for (const auto& m : *objeto) {
            if (m.chave == "authUsuario") tem_principal = true;
            if (m.chave != "auth_usuario") continue;
            if (alternativo) return falha(json::detalhe::falha_duplicada("auth_usuario"));
            alternativo = &m.valor;
        }
        if (alternativo) {
            if (tem_principal) return falha(json::detalhe::falha_duplicada("authUsuario"));
            auto lido = json::ler_como<std::optional<std::string>>(*alternativo);
            // The failure is wrapped with the key actually read, since ler_registro knows nothing
            // of this second name.
            if (!lido) return falha(json::detalhe::dentro_de(std::move(lido.erro()), "auth_usuario"));
            ramal.authUsuario = std::move(*lido);
        }
    }
    return ramal;
}

nucleo::Resultado<UsuarioTui, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<UsuarioTui>) {
    // The fields are pulled one by one instead of through ler_registro because "nome" may be
    // absent and still may not be null, which a plain optional field could not tell apart.
    auto registro = json::Registro::abrir(v, {"nome", "avatarUrl"});
    if (!registro) return falha(std::move(registro.erro()));
    UsuarioTui u;
    // Ausente vale texto vazio; null é tipo errado.
    if (registro->bruto("nome")) {
        auto nome = registro->campo<std::string>("nome");
        if (!nome) return falha(std::move(nome.erro()));
        u.nome = std::move(*nome);
    }
    auto avatar = registro->opcional<std::string>("avatarUrl");
    if (!avatar) return falha(std::move(avatar.erro()));
    u.avatarUrl = std::move(*avatar);
    return u;
}

nucleo::Resultado<PerfilTui, json::FalhaJson> ler_json(const json::Valor& v, std::type_identity<PerfilTui>) {
    if (auto r = exigir_quatro_no_array(v); !r) return falha(std::move(r.erro()));
    PerfilTui p;
    auto r = json::ler_registro(v, vincular("habilitado", p.habilitado), vincular("mensagem", p.mensagem),
                                vincular("conexao", p.conexao), vincular("ramal", p.ramal),
                                vincular("usuario", p.usuario));
    if (!r) return falha(std::move(r.erro()));
    return p;
}

asio::awaitable<nucleo::Resultado<PerfilTui>> buscar_perfil_tui(const SessaoPainel& sessao) {
    // The session is held by reference across the suspension and its client is dereferenced
    // unchecked, so the caller must keep `sessao` alive, with a client set, until this completes.
    auto resposta = co_await requisitar_painel(*sessao.cliente, MetodoHttp::get, sessao.base_url + "/api/tui/me",
                                               sessao.access_token);
    if (!resposta) co_return falha(traduzir_erro_http(resposta.erro()));
    // Must precede the general status test, which would otherwise turn 403 into the
    // unexpected-status phrase.
    if (resposta->status == 403) co_return falha(std::string(texto_sem_permissao));
    if (!status_sucesso(resposta->status)) co_return falha(texto_status_inesperado(resposta->status));
    auto perfil = ler_corpo_como<PerfilTui>(*resposta);
    if (!perfil) co_return falha(std::string(texto_perfil_ilegivel));
    co_return std::move(*perfil);
}

nlohmann::ordered_json usuario_tui_json(const UsuarioTui& usuario) {
    nlohmann::ordered_json j;
    j["nome"] = usuario.nome;
    // Both branches build an ordered_json because the conditional needs a common type. The key is
    // written even without an avatar, as null.
    j["avatarUrl"] = usuario.avatarUrl ? nlohmann::ordered_json(*usuario.avatarUrl) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace brivo::api
