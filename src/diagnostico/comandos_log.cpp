/*
 * Serves the diagnostics window by reading or clearing the process log ring and by changing the
 * active filter. The ring commands go through iniciar_buffer_log, which creates the ring on first
 * use, while log_nivel maps a verbosity name to filter text, parses it and installs the result.
 */
#include "diagnostico/comandos_log.hpp"

#include "diagnostico/anel_log.hpp"
#include "diagnostico/filtro_recarregavel.hpp"
#include "diagnostico/log.hpp"
#include "diagnostico/partida_log.hpp"

namespace brivo::diagnostico {

// The views returned point to constants, so they stay valid for the whole run.
std::optional<std::string_view> filtro_da_verbosidade(std::string_view nivel) {
    if (nivel == "silencioso") return filtro_silencioso;
    if (nivel == "normal") return filtro_normal;
    if (nivel == "detalhado") return filtro_detalhado;
    if (nivel == "tudo") return filtro_tudo;
    return std::nullopt;
}

nlohmann::ordered_json log_linhas(std::optional<std::uint64_t> desde) {
    // linhas_desde returns a copy, so the JSON is built with the ring's lock already released. Ids
    // start at 1, so an absent desde, taken as 0, selects every stored line.
    auto linhas = iniciar_buffer_log().linhas_desde(desde.value_or(0));
    auto lista = nlohmann::ordered_json::array();
    for (const auto& linha : linhas) lista.push_back(linha.para_json());
    return lista;
}

std::string log_texto() { return iniciar_buffer_log().texto(); }

void log_limpar() {
    iniciar_buffer_log().limpar();
    // Depois de soltar a trava: a captura desta linha toma a mesma trava de novo.
    EVENTO_DIAGNOSTICO(Nivel::info, alvo_diagnostico, "[diagnostico] log limpo pelo usuário");
}

nucleo::Resultado<void> log_nivel(std::string_view nivel) {
    auto texto = filtro_da_verbosidade(nivel);
    // All checks and the parsing come before the swap, so a failure leaves the filter in force
    // untouched.
    if (!texto) return nucleo::falha(fmt::format("nível desconhecido: {}", nivel));
    if (!log_iniciado()) return nucleo::falha("a captura de log não foi iniciada.");
    auto filtro = FiltroLog::analisar(*texto);
    if (!filtro.ok()) return nucleo::falha(filtro.erro().descrever());
    substituir_filtro(std::move(filtro).valor());
    EVENTO_DIAGNOSTICO(Nivel::info, alvo_diagnostico, "[diagnostico] verbosidade alterada para {} ({})",
                       nivel, *texto);
    return {};
}

}  // namespace brivo::diagnostico
