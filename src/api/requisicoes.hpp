#pragma once
// Como uma requisição ao painel é formada e como o corpo da resposta é lido.

#include "api/cliente_http.hpp"
#include "nucleo/json_estrito.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace brivo::api {

/// A URL de uma requisição ao painel lida pelo URL Standard e serializada (um espaço vira
/// %20, os escapes saem em maiúsculas). Só http e https: um endereço sem esquema explícito
/// falha (`outro`) antes de qualquer envio.
nucleo::Resultado<std::string, ErroHttp> montar_url_painel(std::string_view texto);

/// URL = base já normalizada seguida do caminho literal (que começa com "/"), passada por
/// montar_url_painel. `corpo` vai como JSON compacto com Content-Type application/json.
/// Com `bearer` (requisição de sessão) o corpo de uma resposta fora de 2xx não é lido.
/// Conclui como ClienteHttp::enviar.
asio::awaitable<ResultadoHttp> requisitar_painel(ClienteHttp& cliente, MetodoHttp metodo, std::string url,
                                                 std::optional<std::string> bearer = std::nullopt,
                                                 std::optional<nlohmann::ordered_json> corpo = std::nullopt);

/// O corpo inteiro lido como exatamente um registro T. Um corpo que não chegou inteiro
/// conta como ilegível, como um JSON inválido.
template <class T>
nucleo::Resultado<T, nucleo::json::FalhaJson> ler_corpo_como(const RespostaHttp& resposta) {
    if (resposta.falha_corpo)
        return nucleo::falha(nucleo::json::FalhaJson{nucleo::json::ErroJson::sintaxe, {}, "incomplete body"});
    auto valor = nucleo::json::ler(resposta.corpo);
    if (!valor) return nucleo::falha(std::move(valor.erro()));
    return nucleo::json::ler_como<T>(*valor);
}

}  // namespace brivo::api
