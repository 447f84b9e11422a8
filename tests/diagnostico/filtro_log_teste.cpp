/*
 * Checks the filter text in two steps: parsing it into directives and asking whether a target and
 * level pass. A directive is either a bare level, the default, or target=level, and one bad
 * directive rejects the whole text. The longest target prefix that matches decides, the default
 * applies only if none does, and with neither nothing passes. The tables hold one case per row,
 * and the three tests walk through them.
 */
#include "diagnostico/filtro_log.hpp"

#include <gtest/gtest.h>

#include "diagnostico/comandos_log.hpp"

using namespace brivo::diagnostico;

namespace {

struct CasoAnalise {
    const char* texto;
    std::optional<ErroFiltro> erro;  // nenhum = analisa
};

// Empty pieces between commas are ignored, level names accept any case and spaces around "=" are
// allowed. A piece without "=" is read as a level, so "app_tui" alone is an invalid level and not
// a target lacking one.
const CasoAnalise casos_analise[] = {
    {"", {}},
    {",,", {}},
    {" , ", {}},
    {"info,app_tui=debug", {}},
    {"debug,app_tui=trace,pilha_sip=debug", {}},
    {"INFO", {}},
    {"app_tui_lib::sip = Warn", {}},
    {"off", {}},
    {"app_tui=off", {}},
    {"a.b-c::d=error,", {}},
    {"verboso", ErroFiltro::nivel_invalido},
    {"info,app_tui=verboso", ErroFiltro::nivel_invalido},
    {"app_tui=", ErroFiltro::nivel_invalido},
    {"app_tui", ErroFiltro::nivel_invalido},
    {"info,=debug", ErroFiltro::alvo_invalido},
    {"app tui=debug", ErroFiltro::alvo_invalido},
    {"app_tui[conta]=debug", ErroFiltro::alvo_invalido},
    {"app_tui{x}=debug", ErroFiltro::alvo_invalido},
    {"a=b=debug", ErroFiltro::diretiva_malformada},
};

TEST(FiltroLog, AnaliseEstritaRejeitaOTextoInteiro) {
    for (const auto& c : casos_analise) {
        auto r = FiltroLog::analisar(c.texto);
        if (!c.erro) {
            // The streamed part runs only when the expectation fails, so erro() is not called on a
            // result that parsed.
            EXPECT_TRUE(r.ok()) << '"' << c.texto << "\": " << r.erro().descrever();
        } else {
            // ASSERT instead of EXPECT, because the next lines read the error and there is none if
            // the text was accepted.
            ASSERT_FALSE(r.ok()) << '"' << c.texto << '"';
            EXPECT_EQ(r.erro().tipo, *c.erro) << '"' << c.texto << '"';
            EXPECT_FALSE(r.erro().descrever().empty());
        }
    }
}

struct CasoCasamento {
    std::string_view filtro;
    std::string_view alvo;
    Nivel nivel;
    bool passa;
};

// Example: for "app_tui_lib::sip::chamada" both "app_tui" and "app_tui_lib::sip" match in
// "app_tui=error,app_tui_lib::sip=off". The longer one wins, so even ERROR is blocked although the
// shorter one would let it through.
const CasoCasamento casos_casamento[] = {
    // o padrão: o núcleo de DEBUG para cima, o resto de INFO para cima
    {filtro_normal, "app_tui_lib::sip::registro", Nivel::debug, true},
    {filtro_normal, "app_tui_lib::sip::registro", Nivel::trace, false},
    {filtro_normal, "pilha_sip", Nivel::debug, false},
    {filtro_normal, "pilha_sip", Nivel::info, true},
    {filtro_normal, "app_tui_lib::sip::pacotes", Nivel::trace, false},
    // silencioso
    {filtro_silencioso, "app_tui_lib::diagnostico", Nivel::debug, false},
    {filtro_silencioso, "app_tui_lib::diagnostico", Nivel::info, false},
    {filtro_silencioso, "qualquer", Nivel::warn, true},
    {filtro_silencioso, "qualquer", Nivel::error, true},
    // detalhado: pacotes em TRACE sim, a pilha só de DEBUG para cima
    {filtro_detalhado, "app_tui_lib::sip::pacotes", Nivel::trace, true},
    {filtro_detalhado, "pilha_sip::transacao", Nivel::trace, false},
    {filtro_detalhado, "pilha_sip", Nivel::debug, true},
    {filtro_detalhado, "outro", Nivel::debug, true},
    {filtro_detalhado, "outro", Nivel::trace, false},
    {filtro_tudo, "outro", Nivel::trace, true},
    // vazio: nada passa
    {"", "app_tui_lib", Nivel::error, false},
    // prefixo de caracteres, não de segmentos
    {"app_tui=debug", "app_tui_lib::x", Nivel::debug, true},
    {"app_tui_lib::sip=debug", "app_tui_lib::sipx", Nivel::debug, true},
    // o prefixo mais longo vence, em qualquer ordem no texto
    {"app_tui_lib::sip=trace,app_tui=warn", "app_tui_lib::sip::chamada", Nivel::trace, true},
    {"app_tui_lib::sip=trace,app_tui=warn", "app_tui_lib::api", Nivel::info, false},
    {"app_tui=error,app_tui_lib::sip=off", "app_tui_lib::sip::chamada", Nivel::error, false},
    // o nível sozinho só decide quando nenhuma diretiva de alvo casa
    {"trace,app_tui=error", "app_tui_lib::x", Nivel::warn, false},
    {"trace,app_tui=error", "pilha_sip", Nivel::trace, true},
    // sem nível sozinho e sem alvo que case: nada passa
    {"app_tui=trace", "pilha_sip", Nivel::error, false},
    // repetições: a última vale
    {"app_tui=trace,app_tui=warn", "app_tui_lib", Nivel::info, false},
    {"trace,warn", "x", Nivel::info, false},
};

TEST(FiltroLog, CasamentoPorPrefixoMaisLongo) {
    for (const auto& c : casos_casamento) {
        auto f = FiltroLog::analisar(c.filtro);
        // The filter is used right after this, so a row whose text does not parse has to stop the
        // test here.
        ASSERT_TRUE(f.ok()) << c.filtro;
        EXPECT_EQ(f->habilita(c.alvo, c.nivel), c.passa)
            << '"' << c.filtro << "\" " << c.alvo << ' ' << nome_nivel(c.nivel);
    }
}

TEST(FiltroLog, NivelMaisVerbosoEOPortaoDosMacros) {
    // The result is the loosest level among the directives that remain after repetitions are
    // resolved. "trace,warn" gives warn, since the second default replaces the first, and a filter
    // with nothing but "off" gives the same limit as an empty one.
    const std::pair<std::string_view, std::uint8_t> casos[] = {
        {filtro_silencioso, std::uint8_t(Nivel::warn)},
        {filtro_normal, std::uint8_t(Nivel::debug)},
        {filtro_detalhado, std::uint8_t(Nivel::trace)},
        {filtro_tudo, std::uint8_t(Nivel::trace)},
        {"", limiar_desligado},
        {"off,app_tui=off", limiar_desligado},
        {"trace,warn", std::uint8_t(Nivel::warn)},
    };
    for (auto [texto, esperado] : casos) {
        auto f = FiltroLog::analisar(texto);
        ASSERT_TRUE(f.ok());
        EXPECT_EQ(f->nivel_mais_verboso(), esperado) << '"' << texto << '"';
        // The text comes back exactly as written, repetitions included, and is not rebuilt from
        // the directives.
        EXPECT_EQ(f->texto(), texto);
    }
}

}  // namespace
