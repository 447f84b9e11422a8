/*
 * Checks which proxy and exclusion list are chosen for a URL, using a table of invented
 * environments. Each row becomes a lookup function handed to escolher_proxy, so the real variables
 * of the test process play no part.
 */
#include "api/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace brivo::api {
namespace {

// The map is captured by value, so the returned function stays valid after this call. A missing
// name gives nullopt, which differs from a variable set to nothing: an empty REQUEST_METHOD still
// turns the proxy off.
ConsultaAmbiente ambiente(std::map<std::string, std::string> vars) {
    return [vars](const std::string& nome) -> std::optional<std::string> {
        auto it = vars.find(nome);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Proxy, EscolhaPeloEsquemaEPelaCaixa) {
    struct Caso {
        const char* nome;
        std::map<std::string, std::string> vars;
        const char* url;
        const char* proxy;
        const char* sem_proxy;
    } casos[] = {
        {"nada definido", {}, "https://p", "", ""},
        {"https usa HTTPS_PROXY", {{"HTTPS_PROXY", "http://a:1"}, {"HTTP_PROXY", "http://b:1"}}, "https://p", "http://a:1", ""},
        {"http usa HTTP_PROXY", {{"HTTPS_PROXY", "http://a:1"}, {"HTTP_PROXY", "http://b:1"}}, "http://p", "http://b:1", ""},
        {"minúscula quando a maiúscula falta", {{"https_proxy", "http://c:1"}}, "https://p", "http://c:1", ""},
        {"maiúscula vence a minúscula", {{"HTTPS_PROXY", "http://a:1"}, {"https_proxy", "http://c:1"}}, "HTTPS://p", "http://a:1", ""},
        {"ALL_PROXY de reserva", {{"all_proxy", "socks5://d:1"}}, "http://p", "socks5://d:1", ""},
        {"NO_PROXY repassado", {{"ALL_PROXY", "http://e:1"}, {"no_proxy", "localhost,.interno"}}, "http://p", "http://e:1", "localhost,.interno"},
        {"REQUEST_METHOD desliga tudo", {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://mau:1"}, {"NO_PROXY", "x"}}, "http://p", "", ""},
        {"REQUEST_METHOD vazio também", {{"REQUEST_METHOD", ""}, {"https_proxy", "http://mau:1"}}, "https://p", "", ""},
    };
    // The row name is printed on failure, since all rows share these two checks.
    for (const auto& c : casos) {
        auto config = escolher_proxy(ambiente(c.vars), c.url);
        EXPECT_EQ(config.proxy, c.proxy) << c.nome;
        EXPECT_EQ(config.sem_proxy, c.sem_proxy) << c.nome;
    }
}

}  // namespace
}  // namespace brivo::api
