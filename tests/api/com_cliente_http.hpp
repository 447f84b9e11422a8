#pragma once
// O cliente HTTP dos testes: sem variáveis de ambiente (nada de proxy da máquina) e com o
// prazo dado, e o envio de uma requisição até a resposta.

#include "api/cliente_http.hpp"
#include "rodar_corrotina.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace brivo::api::teste_http {

inline ConsultaAmbiente sem_variaveis() {
    return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

inline OpcoesClienteHttp opcoes(std::chrono::milliseconds prazo = std::chrono::seconds(20)) {
    OpcoesClienteHttp o;
    o.prazo_total = prazo;
    o.ambiente = sem_variaveis();
    return o;
}

inline std::shared_ptr<ClienteHttp> cliente(OpcoesClienteHttp o = opcoes()) {
    auto c = ClienteHttp::criar(std::move(o));
    EXPECT_TRUE(c.ok());
    return *c;
}

inline ResultadoHttp enviar(ClienteHttp& c, RequisicaoHttp req) { return teste::rodar(c.enviar(std::move(req))); }

}  // namespace brivo::api::teste_http
