// As entradas dos macros de log: o filtro decide, depois a captura guarda a linha no anel e
// o console a escreve, nessa ordem, na thread que logou.
#include "diagnostico/log.hpp"

#include "diagnostico/captura_log.hpp"
#include "diagnostico/console_log.hpp"
#include "diagnostico/filtro_recarregavel.hpp"

#include <algorithm>

namespace brivo::diagnostico {
namespace detalhe {
// Antes da partida do log não há filtro instalado e nada passa.
std::atomic<std::uint8_t> nivel_minimo_habilitado{limiar_desligado};
}  // namespace detalhe

namespace {

void emitir(const EventoLog& evento) {
    capturar_evento_log(evento);
    escrever_evento_console(evento);
}

// __FILE__ chega como a linha de compilação o deu: absoluto, ou relativo à pasta de build quando
// o ccache reescreve os caminhos (o que deixa um clone noutra pasta usar o mesmo cache). A linha
// de log leva o caminho a partir da raiz do projeto: do último "src/", "tests/", "bench/" ou
// "fuzz/" que começa um componente.
std::string_view caminho_no_projeto(std::string_view arquivo) {
    std::size_t inicio = 0;
    for (std::string_view pasta : {"src/", "tests/", "bench/", "fuzz/"}) {
        for (auto p = arquivo.rfind(pasta); p != std::string_view::npos; p = arquivo.rfind(pasta, p - 1)) {
            if (p == 0 || arquivo[p - 1] == '/') {
                inicio = std::max(inicio, p);
                break;
            }
        }
    }
    return arquivo.substr(inicio);
}

}  // namespace

std::string_view nome_nivel(Nivel nivel) {
    switch (nivel) {
        case Nivel::trace: return "trace";
        case Nivel::debug: return "debug";
        case Nivel::info: return "info";
        case Nivel::warn: return "warn";
        case Nivel::error: break;
    }
    return "error";
}

bool habilitado(std::string_view alvo, Nivel nivel) {
    const FiltroLog* filtro = filtro_em_vigor();
    return filtro && filtro->habilita(alvo, nivel);
}

void registrar(Nivel nivel, std::string_view alvo, std::string_view arquivo, std::uint32_t linha,
               std::string mensagem) {
    // A ponte: o registro vira um evento de alvo "log", sem caminho de módulo, que leva o
    // alvo e o local do registro nos campos log.*.
    CampoEvento campos[] = {
        {"message", ValorDebug{mensagem}},
        {"log.target", ValorTexto{alvo}},
        {"log.module_path", ValorTexto{alvo}},
        {"log.file", ValorTexto{caminho_no_projeto(arquivo)}},
        {"log.line", std::uint64_t{linha}},
    };
    std::size_t quantos = arquivo.empty() ? 3 : (linha == 0 ? 4 : 5);
    emitir(EventoLog{nivel, "log", std::nullopt, std::span<const CampoEvento>(campos, quantos)});
}

void registrar_se_habilitado(Nivel nivel, std::string_view alvo, std::string_view arquivo,
                             std::uint32_t linha, std::string mensagem) {
    if (nivel_pode_passar(nivel) && habilitado(alvo, nivel))
        registrar(nivel, alvo, arquivo, linha, std::move(mensagem));
}

void registrar_evento_diagnostico(Nivel nivel, std::string_view alvo, std::string mensagem) {
    CampoEvento campos[] = {{"message", ValorDebug{mensagem}}};
    emitir(EventoLog{nivel, alvo, alvo_diagnostico, campos});
}

}  // namespace brivo::diagnostico
