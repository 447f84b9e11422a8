#include "app/despachante.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

namespace brivo::app {

using nucleo::falha;

namespace {

constexpr std::string_view alvo = "app_tui_lib";

// Uma exceção que escapa de um corpo vira a falha do comando e uma linha de log; o texto da
// exceção não vai para a página.
Resposta falha_por_excecao(std::string_view nome, const char* descricao) {
    LOG_ERROR(alvo, "[diagnostico] o comando {} falhou com uma exceção: {}", nome, descricao);
    return falha(fmt::format("Erro interno ao executar o comando {}.", nome));
}

asio::awaitable<void> executar_assincrono(CorpoAssincrono corpo, Chamada chamada, Resolvedor resolvedor,
                                          std::shared_ptr<TarefasComando> tarefas) {
    struct Termino {
        TarefasComando& tarefas;
        ~Termino() { tarefas.terminar(); }
    } termino{*tarefas};
    Resposta resposta = falha(std::string());
    try {
        resposta = co_await corpo(chamada);
    } catch (const std::exception& e) {
        resposta = falha_por_excecao(chamada.nome(), e.what());
    } catch (...) {
        resposta = falha_por_excecao(chamada.nome(), "desconhecida");
    }
    resolvedor.responder(std::move(resposta));
}

}  // namespace

std::string texto_comando_nao_encontrado(std::string_view nome) {
    return fmt::format("Command {} not found", nome);
}

bool despachar_comando_ipc(Ambiente& ambiente, Invocacao&& invocacao, Resolvedor&& resolvedor) {
    const DefinicaoComando* definicao = encontrar_comando(invocacao.nome);
    if (!definicao) return false;
    executar_comando(*definicao, ambiente, std::move(invocacao), std::move(resolvedor));
    return true;
}

void executar_comando(const DefinicaoComando& definicao, Ambiente& ambiente, Invocacao&& invocacao,
                      Resolvedor&& resolvedor) {
    if (const auto* corpo = std::get_if<CorpoSincrono>(&definicao.corpo)) {
        Resolvedor meu(std::move(resolvedor));
        Chamada chamada(std::move(invocacao), ambiente);
        Resposta resposta = falha(std::string());
        try {
            resposta = (*corpo)(chamada);
        } catch (const std::exception& e) {
            resposta = falha_por_excecao(chamada.nome(), e.what());
        } catch (...) {
            resposta = falha_por_excecao(chamada.nome(), "desconhecida");
        }
        meu.responder(std::move(resposta));
        return;
    }

    // A tarefa é dona da chamada e do resolvedor; o despachante não guarda nada dela, e duas
    // invocações do mesmo comando são duas tarefas independentes.
    const auto corpo = std::get<CorpoAssincrono>(definicao.corpo);
    auto tarefas = ambiente.tarefas;
    auto token = tarefas->comecar();
    if (!token) {
        resolvedor.responder(falha(fmt::format("O aplicativo está encerrando; o comando {} não foi executado.",
                                               definicao.nome)));
        return;
    }
    try {
        auto tarefa = executar_assincrono(corpo, Chamada(std::move(invocacao), ambiente, std::move(*token)),
                                          std::move(resolvedor), tarefas);
        asio::co_spawn(ambiente.runtime.executor(), std::move(tarefa), asio::detached);
    } catch (const std::exception& e) {
        // Se a tarefa não chegou a existir, o resolvedor ainda pode estar aqui.
        tarefas->terminar();
        resolvedor.responder(falha_por_excecao(definicao.nome, e.what()));
    }
}

}  // namespace brivo::app
