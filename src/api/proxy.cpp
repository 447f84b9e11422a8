/*
 * Chooses the proxy settings for a URL from environment variables, reached through an injectable
 * lookup function.
 */
#include "api/proxy.hpp"

#include "nucleo/texto.hpp"

#include <cstdlib>

namespace brivo::api {

ConsultaAmbiente ambiente_do_processo() {
    return [](const std::string& nome) -> std::optional<std::string> {
        if (const char* v = std::getenv(nome.c_str())) return std::string(v);
        return std::nullopt;
    };
}

namespace {

std::optional<std::string> ler_par(const ConsultaAmbiente& ambiente, const std::string& maiusculo) {
    // A variable that exists but is empty still counts as found, so the lowercase name is not
    // tried.
    if (auto v = ambiente(maiusculo)) return v;
    return ambiente(nucleo::minusculas_ascii(maiusculo));
}

}  // namespace

ConfiguracaoProxy escolher_proxy(const ConsultaAmbiente& ambiente, std::string_view url) {
    ConfiguracaoProxy config;
    // Calling an empty std::function would throw, hence the first test.
    if (!ambiente || ambiente("REQUEST_METHOD")) return config;
    const bool https = nucleo::comeca_sem_caixa(url, "https://");
    auto proxy = ler_par(ambiente, https ? "HTTPS_PROXY" : "HTTP_PROXY");
    // Empty counts as unset here: HTTPS_PROXY="" falls through to ALL_PROXY.
    if (!proxy || proxy->empty()) proxy = ler_par(ambiente, "ALL_PROXY");
    if (proxy) config.proxy = *proxy;
    if (auto sem = ler_par(ambiente, "NO_PROXY")) config.sem_proxy = *sem;
    return config;
}

}  // namespace brivo::api
