// Os comandos da janela de diagnóstico e as linhas que a página escreve no log do núcleo.
#include "app/areas_comandos.hpp"

#include "diagnostico/comandos_log.hpp"
#include "diagnostico/log.hpp"

#include <array>

namespace brivo::app {
namespace {

using nucleo::falha;

Resposta log_linhas(Chamada& chamada) {
    auto desde = chamada.argumento<std::optional<std::uint64_t>>("desde");
    if (!desde) return falha(std::move(desde.erro()));
    return diagnostico::log_linhas(*desde);
}

Resposta log_texto(Chamada&) { return nlohmann::ordered_json(diagnostico::log_texto()); }

Resposta log_limpar(Chamada&) {
    diagnostico::log_limpar();
    return nullptr;
}

Resposta log_nivel(Chamada& chamada) {
    auto nivel = chamada.argumento<std::string>("nivel");
    if (!nivel) return falha(std::move(nivel.erro()));
    auto trocado = diagnostico::log_nivel(*nivel);
    if (!trocado) return falha(trocado.erro());
    return nullptr;
}

// A comparação é exata: "ERRO" não é "erro" e vale INFO.
diagnostico::Nivel nivel_da_pagina(std::string_view nivel) {
    if (nivel == "erro" || nivel == "error") return diagnostico::Nivel::error;
    if (nivel == "aviso" || nivel == "warn") return diagnostico::Nivel::warn;
    return diagnostico::Nivel::info;
}

Resposta log_registrar(Chamada& chamada) {
    auto nivel = chamada.argumento<std::string>("nivel");
    if (!nivel) return falha(std::move(nivel.erro()));
    auto mensagem = chamada.argumento<std::string>("mensagem");
    if (!mensagem) return falha(std::move(mensagem.erro()));
    // Pelo registro simples, como qualquer linha do núcleo: o mesmo filtro, a mesma captura.
    diagnostico::registrar_se_habilitado(nivel_da_pagina(*nivel), "app_tui_lib", __FILE__, __LINE__,
                                         fmt::format("[ui] {}", *mensagem));
    return nullptr;
}

constexpr std::array<DefinicaoComando, 5> definicoes_log{{
    {"log_linhas", log_linhas},
    {"log_texto", log_texto},
    {"log_limpar", log_limpar},
    {"log_nivel", log_nivel},
    {"log_registrar", log_registrar},
}};

}  // namespace

std::span<const DefinicaoComando> comandos_log() { return definicoes_log; }

}  // namespace brivo::app
