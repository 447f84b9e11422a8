#include "diagnostico/console_log.hpp"

#include "diagnostico/utf8_log.hpp"

#include <atomic>
#include <ctime>
#include <iterator>
#include <fmt/format.h>

namespace brivo::diagnostico {
namespace {

std::atomic<std::FILE*> destino_console{nullptr};

std::string_view nome_maiusculo(Nivel n) {
    switch (n) {
        case Nivel::trace: return "TRACE";
        case Nivel::debug: return "DEBUG";
        case Nivel::info: return "INFO";
        case Nivel::warn: return "WARN";
        case Nivel::error: break;
    }
    return "ERROR";
}

std::string carimbo(std::chrono::system_clock::time_point quando) {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(quando.time_since_epoch()).count();
    auto segundos = static_cast<std::time_t>(micros / 1'000'000);
    auto resto = micros % 1'000'000;
    if (resto < 0) resto += 1'000'000, --segundos;
    std::tm tm{};
    gmtime_r(&segundos, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, resto);
}

// Texto de fora (um nome vindo do painel, uma linha de log_registrar) não pode quebrar a linha
// nem mandar códigos ao terminal: uma quebra forjaria outra linha de log, e um ESC mudaria
// cores ou apagaria a tela. Controles C0, DEL e C1 saem escapados; UTF-8 inválido vira U+FFFD.
void escapar_controles(std::string_view texto, std::string& saida) {
    const std::string valido = utf8_valido(texto) ? std::string() : sanear_utf8(texto, texto.size() * 3);
    if (!valido.empty()) texto = valido;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const auto c = static_cast<unsigned char>(texto[i]);
        // C1 (U+0080–U+009F) em UTF-8 é 0xC2 seguido de 0x80–0x9F.
        const bool c1 = c == 0xC2 && i + 1 < texto.size() && static_cast<unsigned char>(texto[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(texto[i + 1]) <= 0x9F;
        if (c1) {
            fmt::format_to(std::back_inserter(saida), "\\u{{{:x}}}", static_cast<unsigned char>(texto[++i]));
        } else if (c == '\n') {
            saida += "\\n";
        } else if (c == '\r') {
            saida += "\\r";
        } else if (c == '\t') {
            saida += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            fmt::format_to(std::back_inserter(saida), "\\u{{{:x}}}", c);
        } else {
            saida += static_cast<char>(c);
        }
    }
}

}  // namespace

void definir_destino_console(std::FILE* destino) { destino_console.store(destino, std::memory_order_release); }

std::string formatar_linha_console(const EventoLog& evento, std::chrono::system_clock::time_point quando) {
    std::string_view alvo = evento.alvo;
    ColetorCamposLog coletor;
    for (const auto& campo : evento.campos) {
        if (campo.nome.starts_with("log.")) {
            if (campo.nome == "log.target")
                if (auto* t = std::get_if<ValorTexto>(&campo.valor)) alvo = t->texto;
            continue;
        }
        coletor.coletar(campo);
    }
    std::string texto = coletor.mensagem_bruta();
    for (const auto& c : coletor.campos()) {
        if (!texto.empty()) texto += ' ';
        texto += c;
    }
    std::string linha = fmt::format("{} {:>5} ", carimbo(quando), nome_maiusculo(evento.nivel));
    escapar_controles(alvo, linha);
    linha += ": ";
    escapar_controles(texto, linha);
    return linha;
}

void escrever_evento_console(const EventoLog& evento) {
    std::FILE* destino = destino_console.load(std::memory_order_acquire);
    if (!destino) return;
    std::string linha = formatar_linha_console(evento, std::chrono::system_clock::now());
    linha += '\n';
    // Uma só fwrite: o stdio trava o FILE por chamada, então linhas de threads diferentes
    // não se misturam.
    std::fwrite(linha.data(), 1, linha.size(), destino);
    std::fflush(destino);
}

}  // namespace brivo::diagnostico
