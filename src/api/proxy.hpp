#pragma once
// Proxies do cliente do painel. Quem lê o ambiente somos nós, não a libcurl: assim a regra é
// uma só e os testes injetam o ambiente sem tocar no do processo.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::api {

/// Consulta uma variável de ambiente; nullopt quando ela não existe.
using ConsultaAmbiente = std::function<std::optional<std::string>(const std::string& nome)>;

/// O ambiente real do processo (getenv).
ConsultaAmbiente ambiente_do_processo();

struct ConfiguracaoProxy {
    std::string proxy;     // vazio = conexão direta
    std::string sem_proxy;  // a lista de NO_PROXY, como veio
};

/// Cada variável é lida pelo nome em maiúsculas e, se ela não existir, em minúsculas.
/// URL https: HTTPS_PROXY, senão ALL_PROXY; URL http: HTTP_PROXY, senão ALL_PROXY.
/// Com REQUEST_METHOD definida (processo rodando como CGI, onde HTTP_PROXY pode vir de
/// um cabeçalho "Proxy:" do cliente), nenhuma vale e tudo vai direto.
ConfiguracaoProxy escolher_proxy(const ConsultaAmbiente& ambiente, std::string_view url);

}  // namespace brivo::api
