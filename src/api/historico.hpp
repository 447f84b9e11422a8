#pragma once
// O histórico de chamadas que o painel guarda, lido para a página.

#include "api/aplicar_sessao.hpp"
#include "nucleo/json_estrito.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace brivo::api {

/// Uma linha do histórico, com as chaves do próprio painel.
struct ChamadaHistorico {
    std::int64_t id = 0;
    std::string direcao;
    std::string numero;
    std::optional<std::string> contatoTipo;
    std::optional<std::string> contatoNome;
    std::string status;
    std::string iniciadaEm;
    std::optional<std::uint64_t> duracaoSeg;
};

struct RespostaHistorico {
    std::vector<ChamadaHistorico> chamadas;
};

nucleo::Resultado<ChamadaHistorico, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                                     std::type_identity<ChamadaHistorico>);
nucleo::Resultado<RespostaHistorico, nucleo::json::FalhaJson> ler_json(const nucleo::json::Valor& v,
                                                                      std::type_identity<RespostaHistorico>);

/// As oito chaves na ordem dos campos; opcionais ausentes como null.
nlohmann::ordered_json serializar_chamada_historico(const ChamadaHistorico& chamada);

/// Linhas por página pedidas ao painel: 20 sem quantidade, sempre de 1 a 50.
std::uint16_t tamanho_pagina_historico(std::optional<std::uint16_t> quantidade);

/// A primeira página do histórico. Não segura `sessao_painel` durante a requisição, não
/// registra nada e não muda a sessão, nem com 401.
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> painel_historico(SlotSessaoPainel& slot,
                                                                            std::optional<std::uint16_t> quantidade);

}  // namespace brivo::api
