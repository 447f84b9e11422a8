#pragma once
// Invoca um comando como a página faz e espera a resposta (com prazo, para um teste
// quebrado falhar em vez de travar).

#include "app/despachante.hpp"
#include "nucleo/json_estrito.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace brivo::testes {

inline app::Resposta invocar(app::Ambiente& ambiente, std::string nome, std::string_view args = "{}") {
    auto carga = nucleo::json::ler(args);
    if (!carga) {
        ADD_FAILURE() << "argumentos do teste não são JSON: " << args;
        return nucleo::falha(std::string("argumentos inválidos no teste"));
    }
    auto promessa = std::make_shared<std::promise<app::Resposta>>();
    auto futuro = promessa->get_future();
    app::Resolvedor resolvedor([promessa](app::Resposta r) { promessa->set_value(std::move(r)); });
    std::string copia = nome;
    if (!app::despachar_comando_ipc(ambiente, app::Invocacao{std::move(nome), std::move(*carga)},
                                    std::move(resolvedor)))
        return nucleo::falha(app::texto_comando_nao_encontrado(copia));
    if (futuro.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "sem resposta de " << copia;
        return nucleo::falha(std::string("sem resposta"));
    }
    return futuro.get();
}

/// A resposta como texto compacto, "erro: …" para as falhas: compara bem em tabelas.
inline std::string como_texto(const app::Resposta& r) {
    return r.ok() ? nucleo::json::escrever(r.valor()) : "erro: " + r.erro();
}

}  // namespace brivo::testes
