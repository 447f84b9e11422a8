/*
 * Runs the registration of one session: a coroutine loop feeds events, stamped with the current
 * instant, into a MaquinaRegistro and carries out the actions it returns. The outcome of a
 * REGISTER or of a wait yields the next batch of actions, so the loop advances through those two.
 * It runs beside the endpoint's own service and a wait on the cancellation token, and the first of
 * the three to finish ends the others. An atomic flag shared by the loop and its caller tells
 * whether the wait in progress is a renewal, which decides if a cancellation publishes
 * desconectado.
 */
#include "sip/registro/registro.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/tempo.hpp"
#include "sip/alvos_log.hpp"
#include "sip/pilha/registro_cliente.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <atomic>

namespace brivo::sip {

namespace {

using namespace asio::experimental::awaitable_operators;

Instante agora() { return std::chrono::steady_clock::now(); }

std::unique_ptr<pilha::ClienteRegistro> novo_cliente(const EntradasRegistro& e) {
    auto c = std::make_unique<pilha::ClienteRegistro>(e.endpoint, e.credencial);
    c->definir_contato(e.maquina.contato);
    return c;
}

// Só um IP conta; um nome e a porta são ignorados. Loga uma vez por endereço novo.
asio::awaitable<void> anotar_endereco_publico(const EntradasRegistro& e, std::optional<pilha::EnderecoPublico> pub) {
    if (!pub) co_return;
    std::string_view host = pub->host;
    // An IPv6 host may come in brackets, which make_address rejects, so "[::1]" becomes "::1". The
    // size check leaves "[]" untouched, and it then fails to parse and is ignored.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    asio::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec) co_return;
    // The lock covers both the comparison and the store, so a given change of address is logged
    // once.
    auto guarda = co_await e.endereco_publico->travar();
    if (!*guarda || **guarda != ip) {
        LOG_INFO(alvo_log::registro, "[sip] a central enxerga este cliente como {}", ip.to_string());
        *guarda = ip;
    }
}

asio::awaitable<void> laco_registro(EntradasRegistro& e, std::atomic<bool>& em_renovacao) {
    const auto& tempos = e.maquina.tempos;
    auto cliente = novo_cliente(e);
    MaquinaRegistro maquina(e.maquina);
    auto acoes = maquina.iniciar_tentativa(agora());
    for (;;) {
        if (e.cancelamento.cancelado()) {
            e.estado.substituir(EstadoRegistro::desconectado());
            co_return;
        }
        std::vector<AcaoRegistro> proximas;
        // Actions run strictly in the order the machine listed them: AnotarEnderecoPublico reads
        // the current client, which a later NovoObjeto would replace.
        for (auto& a : acoes) {
            if (auto* p = std::get_if<acao::Publicar>(&a)) {
                e.estado.substituir(p->estado);
            } else if (auto* l = std::get_if<acao::Log>(&a)) {
                diagnostico::registrar_se_habilitado(l->nivel, alvo_log::registro, __FILE__, __LINE__, std::move(l->texto));
            } else if (std::holds_alternative<acao::AnotarEnderecoPublico>(a)) {
                co_await anotar_endereco_publico(e, cliente->endereco_publico());
            } else if (std::holds_alternative<acao::NovoObjeto>(a)) {
                cliente = novo_cliente(e);
            } else if (auto* r = std::get_if<acao::Registrar>(&a)) {
                auto registrar = cliente->registrar(e.uri_registro, r->expira);
                auto limite = nucleo::prazo(tempos.em(tempos.prazo_registro));
                auto resultado = co_await (std::move(registrar) || std::move(limite));
                // Index 1 means the deadline finished first; the || operator has then cancelled
                // the pending REGISTER.
                if (resultado.index() == 1) {
                    proximas = maquina.ao_vencer_prazo(agora());
                } else if (auto& resposta = std::get<0>(resultado); !resposta) {
                    proximas = maquina.ao_falhar(resposta.erro().exibir(), agora());
                } else {
                    proximas = maquina.ao_responder(*resposta, agora());
                }
            } else if (auto* w = std::get_if<acao::Aguardar>(&a)) {
                auto espera = nucleo::prazo(tempos.em(w->segundos));
                auto fim = e.cancelamento.aguardar();
                // Raised before suspending, so that manter_registro can still see it if this
                // coroutine is cut short inside the wait.
                em_renovacao.store(w->renovacao);
                auto resultado = co_await (std::move(espera) || std::move(fim));
                em_renovacao.store(false);
                if (resultado.index() == 1) {
                    // Cancelada na espera da renovação: desconectado; no recuo, sai calada.
                    if (w->renovacao) e.estado.substituir(EstadoRegistro::desconectado());
                    co_return;
                }
                proximas = maquina.ao_fim_da_espera(agora());
            }
        }
        acoes = std::move(proximas);
    }
}

}  // namespace

asio::awaitable<void> manter_registro(EntradasRegistro e) {
    try {
        auto endpoint = e.endpoint;
        // Lives in this frame, like e, because the loop holds references to both and must not
        // outlive them.
        std::atomic<bool> em_renovacao{false};
        auto servir = endpoint->executar();
        auto registrar = laco_registro(e, em_renovacao);
        auto cancelada = e.cancelamento.aguardar();
        auto fim = co_await (std::move(servir) || std::move(registrar) || std::move(cancelada));
        // Cancelada durante a espera da renovação: desconectado, venha o fim de onde vier (o
        // laço, a espera do token ou o endpoint fechado pelo token); no recuo, sai calada.
        if (e.cancelamento.cancelado() && em_renovacao.load()) e.estado.substituir(EstadoRegistro::desconectado());
        // Index 0 is the endpoint's service ending first. The token is checked too, because a
        // cancelled session also closes the endpoint and that must not be reported as a dropped
        // connection.
        if (fim.index() == 0 && !e.cancelamento.cancelado()) {
            LOG_ERROR(alvo_log::registro, "[sip] a pilha SIP encerrou sozinha; o ramal ficou sem registro");
            e.estado.substituir(EstadoRegistro::falha("A conexão com a central caiu. Reconecte o ramal.", false));
            e.queda.cancelar();
        }
    } catch (const std::exception& ex) {
        LOG_ERROR(alvo_log::registro, "[sip] a tarefa de registro parou: {}", ex.what());
    }
}

}  // namespace brivo::sip
