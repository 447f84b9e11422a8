/*
 * Supports both ends of a command: Chamada gives its body the application state and the arguments,
 * and Resolvedor carries the answer back at most once. Problems with state or arguments come back
 * as failed results, while errors in delivering an answer are only logged.
 */
#include "app/comando.hpp"

#include "diagnostico/log.hpp"

#include <fmt/format.h>

namespace brivo::app {

using nucleo::falha;
using nucleo::Resultado;

// A command dropped without answering still sends an error, so its caller isn't left waiting.
// After responder, funcao_ is empty and nothing more is sent.
Resolvedor::~Resolvedor() {
    if (funcao_) responder(falha(std::string("O comando foi interrompido antes de responder.")));
}

namespace {

// The destructor can reach this through responder, so an exception from the callback must stop
// here.
void chamar(const Resolvedor::Funcao& funcao, Resposta resposta) noexcept {
    try {
        funcao(std::move(resposta));
    } catch (const std::exception& e) {
        // Quem leva a resposta falhou (saída fechada, por exemplo): não há a quem contar.
        LOG_WARN("app_tui_lib", "[diagnostico] resposta de comando perdida: {}", e.what());
    } catch (...) {
        LOG_WARN("app_tui_lib", "[diagnostico] resposta de comando perdida");
    }
}

}  // namespace

void Resolvedor::responder(Resposta resposta) noexcept {
    // Both members are emptied before anything runs, so a second or reentrant call finds no
    // function and returns.
    auto funcao = std::exchange(funcao_, nullptr);
    auto entrega = std::exchange(entrega_, nullptr);
    if (!funcao) return;
    if (!entrega) {
        chamar(funcao, std::move(resposta));
        return;
    }
    try {
        // The closure owns the function and the answer, so it can run after this Resolvedor is
        // gone.
        entrega([funcao = std::move(funcao), resposta = std::move(resposta)]() mutable {
            chamar(funcao, std::move(resposta));
        });
    } catch (const std::exception& e) {
        LOG_WARN("app_tui_lib", "[diagnostico] resposta de comando perdida na entrega: {}", e.what());
    }
}

Resultado<std::shared_ptr<EstadoApp>> Chamada::estado() const {
    if (!ambiente_->estado)
        return falha(fmt::format("o estado do aplicativo (parâmetro `estado`) não está disponível para o comando `{}`", nome()));
    return ambiente_->estado;
}

std::string Chamada::erro_argumento(std::string_view chave, std::string_view motivo) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", chave, nome(), motivo);
}

// The pointer refers into the payload and must not outlive it. With opcional, a missing key is a
// success holding a null pointer, while an explicit JSON null gives a non-null one, so callers
// must check the pointer before using it.
Resultado<const nucleo::json::Valor*> Chamada::membro(std::string_view chave, bool opcional) const {
    const auto* carga = std::get_if<nucleo::json::Valor>(&invocacao_.carga);
    if (!carga) {
        return falha(erro_argumento(
            chave, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                               nome(), chave)));
    }
    const auto* objeto = carga->objeto();
    if (!objeto) return falha(erro_argumento(chave, nucleo::json::detalhe::falha_tipo(*carga, "a map").descricao));

    const nucleo::json::Valor* achado = nullptr;
    for (const auto& m : *objeto) {
        if (m.chave != chave) continue;
        if (achado) return falha(erro_argumento(chave, nucleo::json::detalhe::falha_duplicada(chave).descricao));
        achado = &m.valor;
    }
    if (!achado && !opcional)
        return falha(erro_argumento(chave, fmt::format("command {} missing required key {}", nome(), chave)));
    return achado;
}

}  // namespace brivo::app
