#pragma once
// O envelope das requisições: a página (pela ponte da janela) e o driver sem janela (uma linha
// JSON por requisição) chegam ao despachante pelo mesmo código. Uma requisição é um objeto
// {"cmd": texto, "args": objeto}; "args" ausente ou null vale {}. Nada aqui lança.

#include "app/comando.hpp"
#include "nucleo/json_estrito.hpp"
#include "nucleo/resultado.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace brivo::app {

/// O comando e os argumentos de uma requisição já lida. A falha é a frase que volta a quem
/// pediu. A requisição nunca vai para o log: pode levar senhas.
nucleo::Resultado<Invocacao> ler_invocacao(nucleo::json::Valor requisicao);

/// Despacha a invocação; um nome que não é de comando nenhum responde
/// texto_comando_nao_encontrado. Responde exatamente uma vez, pelo resolvedor.
void atender_invocacao(Ambiente& ambiente, Invocacao&& invocacao, Resolvedor&& resolvedor);

/// A saída das respostas do driver: várias threads respondem, e cada resposta é uma linha
/// inteira {"id": …, "ok": …} ou {"id": …, "erro": …}. Conta as respostas que ainda vão chegar.
class Saida {
public:
    explicit Saida(std::FILE* destino) : destino_(destino) {}

    void escrever(const nlohmann::ordered_json& id, Resposta resposta);

    /// Uma resposta a mais que ainda vai chegar.
    void esperar_resposta();
    void resposta_escrita();
    void aguardar_todas();
    bool aguardar_todas(std::chrono::milliseconds limite);

private:
    std::FILE* destino_;
    std::mutex m_;
    std::condition_variable sem_pendentes_;
    std::size_t pendentes_ = 0;
};

/// Uma linha do driver: {"id": número ou texto, "cmd": …, "args": …}. `longa` diz que a linha
/// passou do limite de leitura (o texto veio cortado e não é lido). A resposta vai para `saida`,
/// na ordem em que os comandos terminam.
void tratar_linha(Ambiente& ambiente, Saida& saida, std::string_view linha, bool longa);

}  // namespace brivo::app
