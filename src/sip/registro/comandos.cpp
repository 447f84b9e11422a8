#include "sip/registro/comandos.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/tempo.hpp"
#include "sip/alvos_log.hpp"
#include "sip/registro/maquina_registro.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace brivo::sip {

using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto limite_desmontagem = std::chrono::seconds(2);

void encerrar(std::shared_ptr<SessaoSip>& sessao) {
    if (!sessao) return;
    sessao->cancelamento.cancelar();
    sessao.reset();
}

// O que a religação usa: cópias dos compartimentos (o mesmo compartimento), da conta e dos
// serviços, para a tarefa não depender de quem a lançou.
struct Religacao {
    nucleo::TravaOrdenada<std::monostate> trava_conexao;
    SlotSessaoSip sessao_sip;
    api::ContaSip conta;
    ServicosSip servicos;
};

// Uma sessão nova com a mesma conta, depois de `segundos`; vazio quando a vigiada acabou antes.
asio::awaitable<std::shared_ptr<SessaoSip>> reabrir_depois(const Religacao& r, std::uint32_t segundos,
                                                           const nucleo::TokenCancelamento& fim) {
    auto espera = nucleo::prazo(r.servicos.tempos.em(segundos));
    auto encerrada = fim.aguardar();
    co_await (std::move(espera) || std::move(encerrada));
    if (fim.cancelado()) co_return nullptr;
    auto abrir = conectar_ramal(r.conta, r.servicos);
    auto encerrada_ao_abrir = fim.aguardar();
    auto aberta = co_await (std::move(abrir) || std::move(encerrada_ao_abrir));
    if (aberta.index() == 1) co_return nullptr;
    auto& nova = std::get<0>(aberta);
    if (!nova) {
        LOG_INFO(alvo_log::aplicativo, "[sip] a central ainda não aceitou a conexão: {}", nova.erro().exibir());
        co_return nullptr;
    }
    (*nova)->conta_pedida = r.conta;
    co_return std::move(*nova);
}

// Quando a conexão com a central cai sozinha (a central reiniciou, e por TCP ou TLS nada mais
// chega por ela), a sessão fica em falha com o texto de reconectar, mas o ramal não espera o
// clique: abre uma sessão nova com as esperas do registro (5, 15, 30, 60, 120 e depois 300 s)
// e a põe no lugar da caída, até uma abrir ou até o usuário desconectar ou conectar de novo
// (a vigiada sai do compartimento e é cancelada). Sem isso o ramal ficaria sem registro, perdendo
// chamadas, até alguém clicar. O estado continua o da sessão caída enquanto a conexão não abre.
// Conclui uma vez, quando a sessão vigiada acaba sem ter caído; nunca lança.
asio::awaitable<void> religar_quando_cair(Religacao r, std::weak_ptr<SessaoSip> vigiada, nucleo::TokenCancelamento fim,
                                          nucleo::TokenCancelamento queda) {
    try {
        for (;;) {
            auto caiu = queda.aguardar();
            auto encerrada = fim.aguardar();
            co_await (std::move(caiu) || std::move(encerrada));
            if (fim.cancelado()) co_return;

            std::shared_ptr<SessaoSip> nova;
            const auto& esperas = r.servicos.tempos.esperas;
            for (std::size_t falhas = 0; !nova; ++falhas) {
                if (fim.cancelado()) co_return;
                auto segundos = esperas[std::min(falhas, esperas.size() - 1)];
                LOG_INFO(alvo_log::aplicativo, "[sip] a conexão com a central caiu; nova tentativa em {}s", segundos);
                nova = co_await reabrir_depois(r, segundos, fim);
            }

            nucleo::OrdemTravas posse;
            auto conexao = co_await r.trava_conexao.travar(posse);
            auto guarda = co_await r.sessao_sip.travar(posse);
            auto caida = vigiada.lock();
            // Enquanto a conexão abria, o usuário pode ter desconectado ou conectado de novo.
            if (!caida || fim.cancelado() || !*guarda || **guarda != caida) {
                guarda.liberar();
                conexao.liberar();
                encerrar(nova);
                co_return;
            }
            LOG_INFO(alvo_log::aplicativo, "[sip] conexão com a central reaberta; registrando de novo");
            *guarda = nova;
            guarda.liberar();
            conexao.liberar();
            encerrar(caida);
            vigiada = nova;
            fim = nova->cancelamento;
            queda = nova->queda;
        }
    } catch (const std::exception& ex) {
        LOG_ERROR(alvo_log::aplicativo, "[sip] a religação do ramal parou: {}", ex.what());
    }
}

void vigiar_queda(const SlotsConexao& slots, const std::shared_ptr<SessaoSip>& sessao, api::ContaSip conta,
                  const ServicosSip& servicos) {
    Religacao r{slots.trava_conexao, slots.sessao_sip, std::move(conta), servicos};
    auto tarefa = religar_quando_cair(std::move(r), sessao, sessao->cancelamento, sessao->queda);
    asio::co_spawn(servicos.executor, std::move(tarefa), asio::detached);
}
}  // namespace

asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> sip_conectar(SlotsConexao slots, api::ContaSip conta,
                                                                        const ServicosSip& servicos) {
    nucleo::OrdemTravas posse;
    auto conexao = co_await slots.trava_conexao.travar(posse);
    // A mesma conta numa sessão que registra ou está registrada fica como está: a página que
    // recarrega (o processo dela caiu, ou o usuário recarregou) pede a conexão de novo, e
    // derrubar a sessão levaria junto o transporte das chamadas em curso (o BYE não sairia mais
    // e os pedidos da central iriam para uma porta fechada). Em falha, ou com outra conta ou
    // outro transporte ("Reconectar", a troca de transporte), a sessão é refeita.
    {
        auto guarda = co_await slots.sessao_sip.travar(posse);
        const std::shared_ptr<SessaoSip>* atual = *guarda && **guarda ? &**guarda : nullptr;
        if (atual && (*atual)->conta_pedida == conta) {
            const auto estado = (*atual)->estado_atual();
            if (estado.tipo == EstadoRegistro::Tipo::registrado || estado.tipo == EstadoRegistro::Tipo::conectando) {
                guarda.liberar();
                conexao.liberar();
                LOG_INFO(alvo_log::aplicativo, "[sip] a mesma conta já está conectada ({}): o registro e as chamadas continuam",
                         forma_log(estado));
                co_return estado_json(estado);
            }
        }
    }
    slots.conectando.store(true, std::memory_order_release);

    // Quem tira a sessão do compartimento a encerra ao soltá-la.
    auto anterior = (co_await nucleo::retirar(slots.sessao_sip, posse)).value_or(nullptr);
    if (anterior) {
        LOG_INFO(alvo_log::aplicativo, "[sip] derrubando o registro anterior antes de reconectar");
        const auto desmontada = anterior->tarefas_encerradas;
        encerrar(anterior);
        // A sessão nova só começa com a anterior desmontada: senão o transporte, o endpoint e
        // as transações que se desfazem disputam a thread com o primeiro REGISTER da nova e
        // atrasam a resposta ao desafio da central. Só trabalho local; o prazo é uma rede.
        co_await (desmontada.aguardar() || nucleo::prazo(limite_desmontagem));
    }
    LOG_INFO(alvo_log::aplicativo, "[sip] registrando {}@{} via {}:{} (expira em {}s)", conta.usuario, conta.dominio, conta.servidor,
             conta.porta, conta.expira);

    nucleo::Resultado<nlohmann::ordered_json> resposta = nlohmann::ordered_json();
    auto conta_religar = conta;
    auto nova = co_await conectar_ramal(std::move(conta), servicos);
    if (!nova) {
        auto texto = nova.erro().exibir();
        LOG_ERROR(alvo_log::aplicativo, "[sip] registro recusado: {}", texto);
        resposta = nucleo::falha(std::move(texto));
    } else {
        auto estado = (*nova)->estado_atual();
        LOG_INFO(alvo_log::aplicativo, "[sip] estado do registro: {}", forma_log(estado));
        auto guarda = co_await slots.sessao_sip.travar(posse);
        auto substituida = std::move(*guarda).value_or(nullptr);
        (*nova)->conta_pedida = conta_religar;
        vigiar_queda(slots, *nova, std::move(conta_religar), servicos);
        *guarda = std::move(*nova);
        guarda.liberar();
        encerrar(substituida);
        resposta = estado_json(estado);
    }
    slots.conectando.store(false, std::memory_order_release);
    conexao.liberar();
    co_return resposta;
}

asio::awaitable<nlohmann::ordered_json> sip_estado(SlotsConexao slots) {
    if (slots.conectando.load(std::memory_order_acquire)) co_return estado_json(EstadoRegistro::conectando());
    nucleo::OrdemTravas posse;
    auto guarda = co_await slots.sessao_sip.travar(posse);
    auto estado = *guarda && **guarda ? (**guarda)->estado_atual() : EstadoRegistro::desconectado();
    co_return estado_json(estado);
}

asio::awaitable<void> sip_desconectar(SlotSessaoSip& sessao_sip) {
    nucleo::OrdemTravas posse;
    auto sessao = (co_await nucleo::retirar(sessao_sip, posse)).value_or(nullptr);
    if (sessao) {
        LOG_INFO(alvo_log::aplicativo, "[sip] encerrando o registro na central");
        encerrar(sessao);
    }
}

asio::awaitable<nlohmann::ordered_json> sip_testar(api::ContaSip conta, const ServicosSip& servicos) {
    auto nova = co_await conectar_ramal(std::move(conta), servicos);
    if (!nova) co_return estado_json(EstadoRegistro::falha(classificar_erro_registro(nova.erro().exibir()), false));
    auto sessao = std::move(*nova);
    auto rx = *sessao->estado;
    auto limite = std::chrono::steady_clock::now() + servicos.tempos.em(servicos.tempos.veredito_teste);
    EstadoRegistro veredito = EstadoRegistro::falha("A central não respondeu dentro do tempo limite.", false);
    // Uma publicação desde a partida conta como mudança: o receptor começou na versão inicial.
    for (;;) {
        auto mudou = rx.mudou();
        auto prazo = nucleo::prazo_ate(limite);
        auto r = co_await (std::move(mudou) || std::move(prazo));
        if (r.index() == 1) break;
        if (!std::get<0>(r)) {
            veredito = EstadoRegistro::falha("Conexão encerrada.", false);
            break;
        }
        auto e = rx.atual();
        if (e.tipo != EstadoRegistro::Tipo::conectando) {
            veredito = e;
            break;
        }
    }
    encerrar(sessao);
    co_return estado_json(veredito);
}

}  // namespace brivo::sip
