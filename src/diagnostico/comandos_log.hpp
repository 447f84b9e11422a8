#pragma once
// Os corpos dos comandos de log da janela de diagnóstico. Rodam na thread principal e seguram
// a trava do anel só para copiar, formatar ou limpar; nunca enquanto logam.

#include "nucleo/resultado.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::diagnostico {

/// Os quatro textos de filtro da verbosidade.
inline constexpr std::string_view filtro_silencioso = "warn";
inline constexpr std::string_view filtro_normal = "info,app_tui=debug";
inline constexpr std::string_view filtro_detalhado = "debug,app_tui=trace,pilha_sip=debug";
inline constexpr std::string_view filtro_tudo = "trace";

/// O texto de filtro de "silencioso", "normal", "detalhado" ou "tudo" (nomes exatos, caixa
/// incluída); nenhum para qualquer outro texto.
std::optional<std::string_view> filtro_da_verbosidade(std::string_view nivel);

/// As linhas com id maior que `desde` (nenhum = 0), da mais antiga à mais nova, como uma lista
/// JSON de objetos com as chaves id, em, nivel, origem e mensagem nessa ordem.
nlohmann::ordered_json log_linhas(std::optional<std::uint64_t> desde);

/// Todas as linhas do anel, uma por linha, unidas por "\n" e sem "\n" no fim.
std::string log_texto();

/// Esvazia o anel (os ids seguem contando) e depois loga "[diagnostico] log limpo pelo usuário".
void log_limpar();

/// Troca o filtro em vigor pelo da verbosidade e loga a troca.
nucleo::Resultado<void> log_nivel(std::string_view nivel);

}  // namespace brivo::diagnostico
