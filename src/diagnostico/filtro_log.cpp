/*
 * Turns a comma-separated filter text into numeric thresholds and later tests events against them.
 * analisar splits and trims the text, stops at the first bad directive with a FalhaFiltro holding
 * that piece, then sorts the target directives and computes the most verbose threshold. habilita
 * depends on that sorting, since it lets the first matching prefix decide. Lookups change nothing
 * in the filter.
 */
#include "diagnostico/filtro_log.hpp"

#include "nucleo/texto.hpp"

#include <algorithm>
#include <array>

namespace brivo::diagnostico {
namespace {

bool branco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view aparar(std::string_view s) { return nucleo::aparar_se(s, branco); }

// The index is the threshold, so the order of nomes must match the values of Nivel, with "off" at
// limiar_desligado: "WARN" gives 3 and "off" gives 5.
std::optional<std::uint8_t> ler_limiar(std::string_view texto) {
    static constexpr std::array<std::string_view, 6> nomes{"trace", "debug", "info",
                                                          "warn",  "error", "off"};
    for (std::size_t i = 0; i < nomes.size(); ++i)
        if (nucleo::iguais_sem_caixa(texto, nomes[i])) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

// Alvos são caminhos de módulo ("app_tui_lib::sip::registro") ou nomes simples ("pilha_sip").
// Brancos, aspas, colchetes e chaves não aparecem em nenhum alvo e, numa diretiva, só podem
// ser erro de digitação ou uma sintaxe de outro sistema que aqui não existe.
bool alvo_valido(std::string_view alvo) {
    if (alvo.empty()) return false;
    for (char c : alvo) {
        if (branco(c) || c == '"' || c == '[' || c == ']' || c == '{' || c == '}') return false;
    }
    return true;
}

}  // namespace

std::string FalhaFiltro::descrever() const {
    switch (tipo) {
        case ErroFiltro::nivel_invalido:
            return fmt::format("nível de log inválido na diretiva \"{}\"", diretiva);
        case ErroFiltro::alvo_invalido:
            return fmt::format("alvo de log inválido na diretiva \"{}\"", diretiva);
        case ErroFiltro::diretiva_malformada:
            break;
    }
    return fmt::format("diretiva de log malformada: \"{}\"", diretiva);
}

nucleo::Resultado<FiltroLog, FalhaFiltro> FiltroLog::analisar(std::string_view texto) {
    FiltroLog filtro;
    filtro.texto_ = std::string(texto);
    std::string_view resto = texto;
    while (true) {
        auto virgula = resto.find(',');
        auto pedaco = aparar(resto.substr(0, virgula));
        if (!pedaco.empty()) {
            auto igual = pedaco.find('=');
            if (igual == std::string_view::npos) {
                auto limiar = ler_limiar(pedaco);
                if (!limiar) return nucleo::falha(FalhaFiltro{ErroFiltro::nivel_invalido, std::string(pedaco)});
                filtro.geral_ = *limiar;  // o último nível sozinho vale
            } else {
                if (pedaco.find('=', igual + 1) != std::string_view::npos)
                    return nucleo::falha(FalhaFiltro{ErroFiltro::diretiva_malformada, std::string(pedaco)});
                auto alvo = aparar(pedaco.substr(0, igual));
                // The target is checked before the level, so "=verboso" reports alvo_invalido
                // rather than nivel_invalido.
                if (!alvo_valido(alvo))
                    return nucleo::falha(FalhaFiltro{ErroFiltro::alvo_invalido, std::string(pedaco)});
                auto limiar = ler_limiar(aparar(pedaco.substr(igual + 1)));
                if (!limiar) return nucleo::falha(FalhaFiltro{ErroFiltro::nivel_invalido, std::string(pedaco)});
                // Targets compare with case, unlike levels, so "App=info" and "app=info" stay two
                // entries.
                auto mesma = std::find_if(filtro.por_alvo_.begin(), filtro.por_alvo_.end(),
                                          [&](const Diretiva& d) { return d.alvo == alvo; });
                if (mesma != filtro.por_alvo_.end())
                    mesma->limiar = *limiar;  // o mesmo alvo repetido: a última diretiva vale
                else
                    filtro.por_alvo_.push_back({std::string(alvo), *limiar});
            }
        }
        // Leaving here matters: npos + 1 wraps to 0, so remove_prefix would drop nothing and the
        // last piece would be parsed forever.
        if (virgula == std::string_view::npos) break;
        resto.remove_prefix(virgula + 1);
    }

    // O primeiro prefixo que casar, percorrendo do mais longo ao mais curto, é o mais longo.
    std::stable_sort(filtro.por_alvo_.begin(), filtro.por_alvo_.end(),
                     [](const Diretiva& a, const Diretiva& b) { return a.alvo.size() > b.alvo.size(); });
    // A lower bound for the whole filter: "info,app=debug,app::sip=off" gives min(2, 1, 5) = 1.
    // The macro gate may therefore let through an event that habilita refuses, but does not block
    // one it would accept.
    std::uint8_t mais_verboso = filtro.geral_.value_or(limiar_desligado);
    for (const auto& d : filtro.por_alvo_) mais_verboso = std::min(mais_verboso, d.limiar);
    filtro.mais_verboso_ = mais_verboso;
    return filtro;
}

bool FiltroLog::habilita(std::string_view alvo, Nivel nivel) const {
    auto n = static_cast<std::uint8_t>(nivel);
    // A matching directive ends the search even when it refuses: with "info,app=off", an error
    // from "app::x" tests 4 >= 5, which is false, and geral_ is not consulted.
    for (const auto& d : por_alvo_)
        if (alvo.starts_with(d.alvo)) return n >= d.limiar;
    return geral_ && n >= *geral_;
}

}  // namespace brivo::diagnostico
