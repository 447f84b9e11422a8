#include "sip/chamada/comandos.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/tempo.hpp"
#include "sip/alvos_log.hpp"
#include "sip/chamada/chamada_estabelecida.hpp"
#include "sip/chamada/desligamento.hpp"
#include "sip/chamada/pedidos_chamada.hpp"

#include <asio/experimental/awaitable_operators.hpp>

namespace brivo::sip {

using namespace asio::experimental::awaitable_operators;
using nucleo::falha;
namespace fase = midia::fase_chamada;

namespace {

// CANCEL do INVITE da tentativa, esperando a central no máximo o prazo.
asio::awaitable<nucleo::Resultado<void>> cancelar_tentativa(std::shared_ptr<DiscagemPendente> tentativa) {
    tentativa->cancelada->store(true, std::memory_order_release);
    LOG_INFO(alvo_log::chamada, "[sip >] CANCEL do INVITE para {}", tentativa->numero);
    if (!tentativa->dialogo_saida) co_return nucleo::Resultado<void>{};
    const auto limite = std::chrono::steady_clock::now() + prazo_desligamento;
    auto cancel = tentativa->dialogo_saida->cancelar();
    auto prazo = nucleo::prazo_ate(limite);
    auto r = co_await (std::move(cancel) || std::move(prazo));
    DesfechoComPrazo desfecho;
    if (r.index() == 0) desfecho = std::get<0>(std::move(r));
    co_return avaliar_cancelamento(desfecho);
}

}  // namespace

asio::awaitable<midia::EstadoChamada> tui_estado_chamada(SlotsChamada slots) {
    nucleo::OrdemTravas posse;
    {
        // As duas lidas juntas: a tarefa da discagem passa a chamada atendida de uma para a outra
        // segurando as duas, e lidas uma de cada vez a troca cairia no meio ("ociosa").
        auto discagem = co_await slots.discagem.travar(posse);
        auto guarda = co_await slots.chamada_atual.travar(posse);
        if (*guarda && **guarda && (**guarda)->midia) {
            auto estado = (**guarda)->midia->estado_chamada.atual();
            const auto* fim = std::get_if<fase::Encerrada>(&estado);
            if (!fim) co_return estado;
            auto registro = (**guarda)->registro;
            guarda->reset();
            guarda.liberar();
            discagem.liberar();
            const auto duracao = fim->duracao_seg;
            co_await api::fechar_registro_chamada(slots.contato_atual, slots.id_registro_chamada, slots.sessao_painel,
                                                  registro, duracao > 0 ? "atendida" : "nao_atendida", duracao,
                                                  posse);
            co_return estado;
        }
        // O motivo de uma tentativa que não completou entra antes de ela sair da discagem.
        if (*discagem && **discagem) co_return fase::Chamando{(**discagem)->numero};
    }
    auto motivo = co_await nucleo::retirar(slots.motivo_encerramento, posse);
    if (motivo) co_return fase::Encerrada{std::move(*motivo), 0};
    co_return fase::Ociosa{};
}

asio::awaitable<nucleo::Resultado<void>> tui_desligar(SlotsChamada slots) {
    nucleo::OrdemTravas posse;
    auto tentativa = (co_await nucleo::retirar(slots.discagem, posse)).value_or(nullptr);
    if (tentativa) {
        tentativa->cancelada->store(true, std::memory_order_release);
        LOG_INFO(alvo_log::aplicativo, "[chamada] cancelando a chamada para {}", tentativa->numero);
    }
    auto chamada = (co_await nucleo::retirar(slots.chamada_atual, posse)).value_or(nullptr);
    if (!tentativa && !chamada) co_return nucleo::Resultado<void>{};

    // Lida uma vez, antes do BYE: o fim que a mídia publica depois não conta.
    const std::uint64_t duracao = chamada ? duracao_da_chamada(*chamada) : 0;
    nucleo::Resultado<void> desfecho;
    if (chamada && tentativa) {
        // As duas ao mesmo tempo: o BYE da chamada e o CANCEL da tentativa, que senão seguiria
        // tocando no destino. A frase do BYE vem antes.
        auto bye = encerrar_dialogo(chamada);
        auto cancel = cancelar_tentativa(tentativa);
        auto [r_bye, r_cancel] = co_await (std::move(bye) && std::move(cancel));
        desfecho = !r_bye ? std::move(r_bye) : std::move(r_cancel);
    } else if (chamada) {
        desfecho = co_await encerrar_dialogo(chamada);
    } else {
        desfecho = co_await cancelar_tentativa(tentativa);
    }

    const auto fechamento = fechamento_do_desligamento(duracao, tentativa != nullptr);
    if (fechamento.cancelada) {
        auto guarda = co_await slots.motivo_encerramento.travar(posse);
        *guarda = "Chamada cancelada.";
    }
    // Cada uma fecha o seu registro; a tentativa que não virou esta chamada foi cancelada.
    std::shared_ptr<api::RegistroChamada> registro = chamada ? chamada->registro : tentativa->registro;
    co_await api::fechar_registro_chamada(slots.contato_atual, slots.id_registro_chamada, slots.sessao_painel,
                                          std::move(registro), fechamento.status, fechamento.duracao_seg, posse);
    if (chamada && tentativa)
        co_await api::fechar_registro(slots.id_registro_chamada, slots.sessao_painel, tentativa->registro, "cancelada",
                                      0, posse);
    co_return desfecho;
}

asio::awaitable<nucleo::Resultado<void>> tui_dtmf(SlotChamadaAtual chamada_atual, std::string digito) {
    const auto tecla = primeiro_caractere(digito);
    if (!tecla) co_return falha("Informe o dígito.");
    LOG_DEBUG(alvo_log::aplicativo, "[chamada] enviando DTMF {}", *tecla);
    nucleo::OrdemTravas posse;
    auto guarda = co_await chamada_atual.travar(posse);
    const auto* chamada = *guarda ? guarda->value().get() : nullptr;
    if (!chamada || !chamada->midia) co_return falha("Nenhuma chamada em andamento.");
    auto& m = *chamada->midia;
    if (!m.evento_presente) co_return falha("A central não negociou envio de dígitos nesta chamada.");
    if (!tecla_dtmf_aceita(*tecla)) co_return falha("Dígito inválido: " + *tecla);
    if (!m.dtmf.enviar((*tecla)[0])) co_return falha("A chamada já foi encerrada.");
    co_return nucleo::Resultado<void>{};
}

asio::awaitable<bool> tui_mudo(SlotChamadaAtual chamada_atual, bool mudo) {
    nucleo::OrdemTravas posse;
    auto guarda = co_await chamada_atual.travar(posse);
    const auto* chamada = *guarda ? guarda->value().get() : nullptr;
    if (!chamada || !chamada->midia) co_return false;
    LOG_DEBUG(alvo_log::aplicativo, "[chamada] microfone {}", mudo ? "silenciado" : "reativado");
    chamada->midia->mudo->store(mudo, std::memory_order_relaxed);
    co_return chamada->midia->mudo->load(std::memory_order_relaxed);
}

}  // namespace brivo::sip
