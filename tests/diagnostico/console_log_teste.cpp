/*
 * Checks the console form of an event: UTC time with microseconds, the level padded to five
 * characters, the target, the message and the remaining fields. The formatter receives the time as
 * an argument, so the expected lines can be exact, and the last test sends events through the
 * writer to a temporary file. Control characters are escaped wherever they appear, which keeps
 * each event on one physical line.
 */
#include "diagnostico/console_log.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace brivo::diagnostico;

namespace {

// 2023-11-14T22:13:20.123456Z
const auto quando = std::chrono::system_clock::time_point{} + std::chrono::microseconds(1'700'000'000'123'456);

TEST(ConsoleLog, RegistroSimplesMostraOAlvoRealSemCamposLog) {
    CampoEvento campos[] = {
        {"message", ValorDebug{"[sip] registrado"}},
        {"log.target", ValorTexto{"app_tui_lib::sip::registro"}},
        {"log.module_path", ValorTexto{"app_tui_lib::sip::registro"}},
        {"log.file", ValorTexto{"src/sip/registro.cpp"}},
        {"log.line", std::uint64_t{42}},
    };
    // The target "log" is replaced by the value of log.target, and the log.* fields are then left
    // out because they only describe the record.
    EXPECT_EQ(formatar_linha_console(EventoLog{Nivel::info, "log", std::nullopt, campos}, quando),
              "2023-11-14T22:13:20.123456Z  INFO app_tui_lib::sip::registro: [sip] registrado");
}

TEST(ConsoleLog, EventoMostraSeuAlvoEOsOutrosCampos) {
    CampoEvento campos[] = {{"message", ValorDebug{"[diagnostico] x"}}, {"a", std::int64_t{1}}};
    // The target is shown even though a module is given, unlike the stored origin, which would be
    // "diagnostico".
    EXPECT_EQ(formatar_linha_console(
                  EventoLog{Nivel::trace, "app_tui_lib::sip::pacotes", "app_tui_lib::diagnostico", campos}, quando),
              "2023-11-14T22:13:20.123456Z TRACE app_tui_lib::sip::pacotes: [diagnostico] x a=1");
}

TEST(ConsoleLog, ControlesDoTextoSaemEscapados) {
    const std::string forjado = "Joana\n2023-11-14T22:13:20.000000Z ERROR app: \x1b[31mfalso\x1b[0m\r\t\x7f\u0085ç\xff";
    CampoEvento campos[] = {{"message", ValorDebug{forjado}}, {"nome", ValorTexto{"a\nb"}}};
    EXPECT_EQ(formatar_linha_console(EventoLog{Nivel::info, "alvo\x1b", std::nullopt, campos}, quando),
              "2023-11-14T22:13:20.123456Z  INFO alvo\\u{1b}: Joana\\n2023-11-14T22:13:20.000000Z ERROR app: "
              "\\u{1b}[31mfalso\\u{1b}[0m\\r\\t\\u{7f}\\u{85}ç\uFFFD nome=a\\nb");
}

TEST(ConsoleLog, EscreveUmaLinhaPorEventoNoDestino) {
    std::FILE* destino = std::tmpfile();
    ASSERT_NE(destino, nullptr);
    definir_destino_console(destino);
    CampoEvento campos[] = {{"message", ValorDebug{"primeira"}}};
    escrever_evento_console(EventoLog{Nivel::warn, "alvo", std::nullopt, campos});
    escrever_evento_console(EventoLog{Nivel::error, "alvo", std::nullopt, campos});
    // With no destination the third event is discarded, hence two line breaks below. The writer
    // must also let go of the file before it is closed.
    definir_destino_console(nullptr);
    escrever_evento_console(EventoLog{Nivel::error, "alvo", std::nullopt, campos});

    // A C stream needs repositioning between writing and reading, and rewind also flushes what is
    // still buffered.
    std::rewind(destino);
    std::string lido(4096, '\0');
    // The buffer is shrunk to the number of bytes read, so its zero padding does not take part in
    // the searches.
    lido.resize(std::fread(lido.data(), 1, lido.size(), destino));
    std::fclose(destino);
    EXPECT_EQ(std::count(lido.begin(), lido.end(), '\n'), 2);
    EXPECT_NE(lido.find(" WARN alvo: primeira\n"), std::string::npos) << lido;
    EXPECT_NE(lido.find(" ERROR alvo: primeira\n"), std::string::npos) << lido;
    EXPECT_EQ(lido.find('\x1b'), std::string::npos) << "sem códigos de cor";
}

}  // namespace
