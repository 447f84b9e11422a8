// A ferramenta sip-analisar vista de fora: uma mensagem no stdin, um objeto JSON no stdout e
// o código de saída que bate com "ok".
#include "apoio/caminhos.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// status stays at -1 when the command could not be started or did not exit normally, which matches
// neither the 0 nor the 1 the tests expect.
struct Saida {
    int status = -1;
    std::string texto;
};

// The shell opens the data file as the tool's stdin, and popen hands back its stdout.
Saida analisar_arquivo(const std::string& arquivo) {
    std::string comando = "'" + brivo::teste::dir_build() + "/sip-analisar' < '" + brivo::teste::dir_fontes() +
                          "/tests/dados/" + arquivo + "'";
    Saida s;
    FILE* p = popen(comando.c_str(), "r");
    if (!p) return s;
    std::array<char, 4096> b;
    while (auto n = fread(b.data(), 1, b.size(), p)) s.texto.append(b.data(), n);
    // The output is drained first, since closing the pipe early could kill a tool that is still
    // writing. pclose returns a wait status, so the exit code has to be extracted from it.
    int st = pclose(p);
    s.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return s;
}

TEST(SipAnalisar, RespostaRealDoKamailio) {
    auto s = analisar_arquivo("sip-kamailio/kamailio_401_register.txt");
    // Must stop here on failure, because the parse below throws on text that is not JSON.
    ASSERT_EQ(s.status, 0) << s.texto;
    auto j = nlohmann::json::parse(s.texto);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["tipo"], "resposta");
    EXPECT_EQ(j["status"], 401);
    EXPECT_TRUE(j["cabecalhos"].is_array());
    EXPECT_FALSE(j["via"].empty());
    EXPECT_TRUE(j["corpo_bytes"].is_number_unsigned());
}

TEST(SipAnalisar, RequisicaoValidaEInvalidaDaRfc4475) {
    struct Caso {
        const char* arquivo;
        bool ok;
    };
    for (auto [arquivo, ok] : {Caso{"sip-rfc4475/wsinv.dat", true}, Caso{"sip-rfc4475/badinv01.dat", false}}) {
        auto s = analisar_arquivo(arquivo);
        // With exceptions off, bad JSON gives a discarded value, so the failure message can show
        // the file and the raw output.
        auto j = nlohmann::json::parse(s.texto, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << arquivo << ": " << s.texto;
        EXPECT_EQ(j["ok"], ok) << arquivo;
        EXPECT_EQ(s.status, ok ? 0 : 1) << arquivo;
        if (ok) {
            EXPECT_EQ(j["tipo"], "requisicao");
            EXPECT_EQ(j["metodo"], "INVITE");
        } else {
            EXPECT_TRUE(j["erro"].is_string());
        }
    }
}

}  // namespace
