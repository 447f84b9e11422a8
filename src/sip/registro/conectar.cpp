/*
 * Opens a session for an account and, when the transport is automatic, finds out which one the PBX
 * answers on. The automatic path looks up the process-wide memory, tries the transports one at a
 * time and watches each session's registration state until an answer or a deadline. Success is
 * written back to the memory, so the next connection to the same PBX starts there. If nothing
 * answers, the best transport that opened is started again and left retrying, while a background
 * task waits to remember it.
 */
#include "sip/registro/conectar.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/tempo.hpp"
#include "sip/alvos_log.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace brivo::sip {

using api::TransporteSip;
using namespace asio::experimental::awaitable_operators;

namespace {

// A lower number is preferred; tls falls into the default case and ranks last.
int posto(TransporteSip t) {
    switch (t) {
        case TransporteSip::tcp: return 0;
        case TransporteSip::udp: return 1;
        default: return 2;
    }
}

asio::awaitable<void> lembrar_transporte(EnderecoCentral central, TransporteSip t) {
    // The time is taken before waiting for the lock, so the entry's age counts from the success
    // and not from when the lock came free.
    auto quando = std::chrono::steady_clock::now();
    auto guarda = co_await transporte_lembrado().travar();
    *guarda = TransporteLembrado{central, t, quando};
}

// A central respondeu (registrou ou recusou) dentro do prazo?
asio::awaitable<bool> central_respondeu(nucleo::ReceptorVigia<EstadoRegistro> rx, Instante limite) {
    for (;;) {
        auto e = rx.atual();
        if (e.tipo == EstadoRegistro::Tipo::registrado) co_return true;
        // A refusal also counts as an answer: a wrong password proves the transport works, so the
        // search ends there. A failure without an answer ends the wait before the deadline.
        if (e.tipo == EstadoRegistro::Tipo::falha) co_return e.respondeu;
        if (e.tipo == EstadoRegistro::Tipo::desconectado) co_return false;
        auto mudou = rx.mudou();
        auto prazo = nucleo::prazo_ate(limite);
        auto r = co_await (std::move(mudou) || std::move(prazo));
        // Index 1 means the deadline won; a false value from the watcher means no further state
        // will come.
        if (r.index() == 1 || !std::get<0>(r)) co_return false;
    }
}

// A failure doesn't end this loop, because the session keeps retrying and may still register. It
// holds only the state receiver, so it doesn't keep the session alive.
asio::awaitable<void> lembrar_ao_registrar(nucleo::ReceptorVigia<EstadoRegistro> rx, EnderecoCentral central,
                                           TransporteSip t) {
    try {
        for (;;) {
            auto e = rx.atual();
            if (e.tipo == EstadoRegistro::Tipo::registrado) {
                co_await lembrar_transporte(central, t);
                co_return;
            }
            if (e.tipo == EstadoRegistro::Tipo::desconectado) co_return;
            if (!co_await rx.mudou()) co_return;
        }
    } catch (const std::exception&) {
        // O runtime parou no meio da espera: não há o que lembrar.
    }
}

// Resolving as udp gives one key for every transport: with port 0, tls would yield 5061 and never
// match the 5060 stored earlier. A failed lookup only skips the memory.
asio::awaitable<std::optional<EnderecoCentral>> central_para_memoria(const api::ContaSip& conta, const ServicosSip& s) {
    auto r = co_await resolver_endereco_central(conta_com_transporte(conta, TransporteSip::udp), s.resolver);
    if (!r) co_return std::nullopt;
    co_return *r;
}

}  // namespace

nucleo::TravaAssincrona<std::optional<TransporteLembrado>>& transporte_lembrado() {
    static nucleo::TravaAssincrona<std::optional<TransporteLembrado>> memoria;
    return memoria;
}

std::optional<TransporteSip> lembrado_valido(const std::optional<TransporteLembrado>& lembrado,
                                             const EnderecoCentral& central, Instante agora, const TemposSip& tempos) {
    if (!lembrado || !(lembrado->central == central)) return std::nullopt;
    // A clock reading earlier than the entry counts as age 0. The division drops fractions, so
    // with a limit of 600 an entry aged 599.9 s still counts as 599 and is valid.
    auto idade = agora < lembrado->quando ? 0 : (agora - lembrado->quando) / tempos.segundo;
    if (idade >= std::int64_t(tempos.memoria_transporte)) return std::nullopt;
    return lembrado->transporte;
}

std::array<TransporteSip, 3> ordem_automatica(std::optional<TransporteSip> primeiro) {
    std::array<TransporteSip, 3> ordem{TransporteSip::tcp, TransporteSip::udp, TransporteSip::tls};
    if (!primeiro) return ordem;
    auto it = std::find(ordem.begin(), ordem.end(), *primeiro);
    // Only the front part is rotated, which keeps the other two in order: tls first gives tls,
    // tcp, udp.
    if (it != ordem.end()) std::rotate(ordem.begin(), it, it + 1);
    return ordem;
}

TransporteSip melhor_aberto(std::optional<TransporteSip> atual, TransporteSip aberto) {
    if (!atual || posto(aberto) < posto(*atual)) return aberto;
    return *atual;
}

asio::awaitable<nucleo::Resultado<std::shared_ptr<SessaoSip>, pilha::ErroSip>> conectar_ramal(
    api::ContaSip conta, const ServicosSip& servicos) {
    if (conta.transporte != TransporteSip::automatico) co_return co_await iniciar_pilha_sip(std::move(conta), servicos);

    auto central = co_await central_para_memoria(conta, servicos);
    std::optional<TransporteSip> primeiro;
    if (central) {
        // The guard lives only in this block, so the lock is free before the slow attempts begin.
        auto guarda = co_await transporte_lembrado().travar();
        primeiro = lembrado_valido(*guarda, *central, std::chrono::steady_clock::now(), servicos.tempos);
    }
    if (primeiro)
        LOG_DEBUG(alvo_log::aplicativo, "[sip] automático: começando por {}, que funcionou antes", api::nome_transporte(*primeiro));
    const auto ordem = ordem_automatica(primeiro);

    std::optional<TransporteSip> melhor;
    for (auto t : ordem) {
        // Each attempt starts from the original account, so the port change made for tls doesn't
        // leak into another transport.
        auto tentativa = co_await iniciar_pilha_sip(conta_com_transporte(conta, t), servicos);
        if (!tentativa) {
            LOG_INFO(alvo_log::aplicativo, "[sip] automático: {} não abriu ({})", api::nome_transporte(t), tentativa.erro().exibir());
            continue;
        }
        // Recorded before waiting for the answer, so a transport that opened but stayed silent
        // remains a candidate for the fallback.
        melhor = melhor_aberto(melhor, t);
        auto sessao = std::move(*tentativa);
        auto limite = std::chrono::steady_clock::now() + servicos.tempos.em(servicos.tempos.escolha_por_transporte);
        if (co_await central_respondeu(*sessao->estado, limite)) {
            LOG_INFO(alvo_log::aplicativo, "[sip] automático: a central respondeu por {}", api::nome_transporte(t));
            if (auto c = co_await central_para_memoria(conta, servicos)) co_await lembrar_transporte(*c, t);
            co_return sessao;
        }
        LOG_INFO(alvo_log::aplicativo, "[sip] automático: sem resposta por {}, tentando o próximo", api::nome_transporte(t));
        sessao->cancelamento.cancelar();
        sessao.reset();
    }

    // When nothing opened, tcp is tried once more and its error is what the caller gets.
    auto escolha = melhor.value_or(TransporteSip::tcp);
    LOG_WARN(alvo_log::aplicativo, "[sip] automático: nenhum transporte respondeu; mantendo {} e tentando com espera crescente",
             api::nome_transporte(escolha));
    auto sessao = co_await iniciar_pilha_sip(conta_com_transporte(conta, escolha), servicos);
    if (!sessao) co_return sessao;
    if (auto c = co_await central_para_memoria(conta, servicos)) {
        auto tarefa = lembrar_ao_registrar(*(*sessao)->estado, *c, escolha);
        asio::co_spawn(servicos.executor, std::move(tarefa), asio::detached);
    }
    co_return sessao;
}

}  // namespace brivo::sip
