/*
 * Checks how a log event becomes a stored line: its fields are flattened into one message, its
 * origin is derived from target and module, and the result goes into a ring passed in by the test.
 * The message field comes first, then the other fields as name=value in the order given, separated
 * from it by a middle dot. An event whose text ends up empty is dropped before it takes an id.
 * Text is also made valid UTF-8 and cut to a maximum size, so that a stored line can be turned
 * into JSON.
 */
#include "diagnostico/captura_log.hpp"

#include <gtest/gtest.h>

using namespace brivo::diagnostico;

namespace {

// Captura um evento num anel próprio e devolve o que ficou guardado.
std::optional<LinhaLog> capturar(BufferLog& anel, Nivel nivel, std::string_view alvo,
                                 std::optional<std::string_view> modulo,
                                 std::initializer_list<CampoEvento> campos) {
    // The next id minus one is the last id already used, and linhas_desde excludes it, so only a
    // line added by this call comes back. Numbering starts at 1, so the subtraction gives 0 at the
    // lowest and does not wrap.
    auto antes = anel.proximo_id();
    capturar_evento_log(EventoLog{nivel, alvo, modulo, {campos.begin(), campos.size()}}, anel);
    auto linhas = anel.linhas_desde(antes - 1);
    if (linhas.empty()) return std::nullopt;
    return linhas.back();
}

TEST(CapturaLog, RegistroSimplesLevaOsCamposDaPonte) {
    BufferLog anel;
    // The log.* fields are kept in the stored message like ordinary fields. The console format, in
    // contrast, leaves them out.
    auto l = capturar(anel, Nivel::info, "log", std::nullopt,
                      {{"message", ValorDebug{"[sip] registrado"}},
                       {"log.target", ValorTexto{"app_tui_lib::sip::registro"}},
                       {"log.module_path", ValorTexto{"app_tui_lib::sip::registro"}},
                       {"log.file", ValorTexto{"src/sip/registro.cpp"}},
                       {"log.line", std::uint64_t{42}}});
    ASSERT_TRUE(l);
    EXPECT_EQ(l->nivel, "info");
    EXPECT_EQ(l->origem, "log");
    EXPECT_EQ(l->mensagem,
              "[sip] registrado \u00B7 log.target=app_tui_lib::sip::registro "
              "log.module_path=app_tui_lib::sip::registro log.file=src/sip/registro.cpp log.line=42");
}

TEST(CapturaLog, EventoDoDiagnosticoSoComAMensagem) {
    BufferLog anel;
    // The module decides the origin here, which is why it is "diagnostico" and not "sip::pacotes"
    // from the target. The line break inside the message is kept as it is.
    auto l = capturar(anel, Nivel::trace, "app_tui_lib::sip::pacotes", "app_tui_lib::diagnostico",
                      {{"message", ValorDebug{"[sip pacote >] destino=UDP 127.0.0.1:5060\nREGISTER"}}});
    ASSERT_TRUE(l);
    EXPECT_EQ(l->origem, "diagnostico");
    EXPECT_EQ(l->nivel, "trace");
    EXPECT_EQ(l->mensagem, "[sip pacote >] destino=UDP 127.0.0.1:5060\nREGISTER");
}

TEST(CapturaLog, MensagemVaziaNaoGuardaNemGastaId) {
    BufferLog anel;
    EXPECT_FALSE(capturar(anel, Nivel::info, "x", std::nullopt, {{"message", ValorDebug{""}}}));
    EXPECT_FALSE(capturar(anel, Nivel::info, "x", std::nullopt, {}));
    // só aspas: depois de tiradas das pontas não sobra nada
    EXPECT_FALSE(capturar(anel, Nivel::info, "x", std::nullopt, {{"message", ValorDebug{"\"\"\""}}}));
    // Three dropped events later the next id is still 1, so readers see no gap in the numbering.
    EXPECT_EQ(anel.proximo_id(), 1u);
    auto l = capturar(anel, Nivel::info, "x", std::nullopt, {{"message", ValorDebug{"ok"}}});
    ASSERT_TRUE(l);
    EXPECT_EQ(l->id, 1u);
}

TEST(CapturaLog, FormasDaMensagem) {
    // Two bytes at the ends of the useful range, printed as decimal numbers in a list: [1, 255].
    const std::uint8_t bytes[] = {1, 255};
    struct Caso {
        const char* nome;
        std::vector<CampoEvento> campos;
        const char* mensagem;
    } casos[] = {
        {"sem mensagem, dois inteiros",
         {{"message", ValorDebug{""}}, {"a", std::int64_t{1}}, {"b", std::int64_t{2}}},
         "a=1 b=2"},
        {"aspas nas pontas saem", {{"message", ValorDebug{"\"entre aspas\""}}}, "entre aspas"},
        {"aspas repetidas nas pontas saem", {{"message", ValorDebug{"\"\"x\"\"\""}}}, "x"},
        {"aspas no meio ficam", {{"message", ValorDebug{"diz \"oi\" e sai"}}}, "diz \"oi\" e sai"},
        {"texto não tira aspas", {{"message", ValorTexto{"\"cru\""}}}, "\"cru\""},
        {"campos em ordem, depois de ' · '",
         {{"message", ValorDebug{"m"}}, {"z", true}, {"a", ValorDebug{"\"v\""}}},
         "m \u00B7 z=true a=v"},
        {"message no meio da lista",
         {{"k", std::uint64_t{7}}, {"message", ValorDebug{"m"}}},
         "m \u00B7 k=7"},
        {"tipos encaminhados",
         {{"i", std::int64_t{-3}},
          {"g", static_cast<__int128>(-1) << 100},
          {"n", ~static_cast<unsigned __int128>(0)},
          {"r", 1.5},
          {"b", ValorBytes{bytes}},
          {"e", ValorErro{"\"falhou\""}}},
         "i=-3 g=-1267650600228229401496703205376 n=340282366920938463463374607431768211455 r=1.5 "
         "b=[1, 255] e=falhou"},
    };
    for (const auto& c : casos) {
        // A new ring for each case, so exactly one line is expected and no earlier case can be
        // mistaken for it.
        BufferLog anel;
        capturar_evento_log(EventoLog{Nivel::debug, "x", std::nullopt, c.campos}, anel);
        auto linhas = anel.linhas_desde(0);
        ASSERT_EQ(linhas.size(), 1u) << c.nome;
        EXPECT_EQ(linhas[0].mensagem, c.mensagem) << c.nome;
    }
}

TEST(CapturaLog, Origem) {
    // A given module wins over the target. The "app_tui_lib::" prefix is removed as often as it
    // repeats, so "app_tui_lib::app_tui_lib::x" gives "x", while a bare "app_tui_lib" has no "::"
    // after it and stays whole.
    const std::tuple<std::string_view, std::optional<std::string_view>, std::string_view> casos[] = {
        {"app_tui_lib::sip::pacotes", "app_tui_lib::diagnostico", "diagnostico"},
        {"app_tui_lib::api::cliente", std::nullopt, "api::cliente"},
        {"app_tui_lib::app_tui_lib::x", std::nullopt, "x"},
        {"pilha_sip", std::nullopt, "pilha_sip"},
        {"app_tui_lib", std::nullopt, "app_tui_lib"},
        {"log", std::nullopt, "log"},
    };
    for (auto [alvo, modulo, origem] : casos)
        EXPECT_EQ(origem_do_evento(EventoLog{Nivel::info, alvo, modulo, {}}), origem) << alvo;
}

TEST(CapturaLog, Utf8InvalidoViraSubstitutoELinhaLimitada) {
    BufferLog anel;
    // byte solto, sequência cortada, substituto codificado (ED A0 80) e forma longa demais
    std::string bruto = "a\xFF" "b\xE2\x82" "c\xED\xA0\x80" "d\xC0\xAF" "é";
    auto l = capturar(anel, Nivel::info, "x", std::nullopt, {{"message", ValorDebug{bruto}}});
    ASSERT_TRUE(l);
    EXPECT_EQ(l->mensagem, "a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFDd\uFFFD\uFFFDé");
    // The JSON library throws on invalid UTF-8 when dumping, so this fails if a bad byte gets
    // through.
    EXPECT_NO_THROW((void)l->para_json().dump());

    std::string longa(limite_mensagem_capturada + 10, 'x');
    // The ellipsis takes 3 bytes, so at most limit - 3 bytes of text fit. The "é" sits at offsets
    // limit - 4 and limit - 3, so a cut made by byte count alone would keep its first half and
    // drop the second.
    longa.replace(limite_mensagem_capturada - 4, 2, "é");  // um caractere de 2 bytes na fronteira
    l = capturar(anel, Nivel::info, "x", std::nullopt, {{"message", ValorDebug{longa}}});
    ASSERT_TRUE(l);
    EXPECT_LE(l->mensagem.size(), limite_mensagem_capturada);
    EXPECT_TRUE(l->mensagem.ends_with("\u2026"));
    EXPECT_NO_THROW((void)l->para_json().dump());
}

}  // namespace
