// A discagem (tui_discar) e as duas tarefas que seguem cada chamada feita: a do desfecho do
// INVITE, que começa a mídia quando a central atende, e a da discagem, que escreve o desfecho
// no estado do aplicativo.
#include "diagnostico/log.hpp"

#include "sip/alvos_log.hpp"
#include "midia/porta_rtp.hpp"
#include "nucleo/tempo.hpp"
#include "sip/chamada/chamada_estabelecida.hpp"
#include "sip/chamada/comandos.hpp"
#include "sip/chamada/convite.hpp"
#include "sip/chamada/desfecho_convite.hpp"
#include "sip/chamada/discagem_numero.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

namespace brivo::sip {

using namespace asio::experimental::awaitable_operators;
using nucleo::falha;
namespace fase = midia::fase_chamada;

namespace {

constexpr std::chrono::seconds espera_registro{15};

/// O que a tarefa do desfecho entrega: a chamada atendida (mídia rodando) ou o motivo de não
/// haver chamada.
struct FimConvite {
    std::shared_ptr<ChamadaAtual> chamada;
    std::string motivo;
};
/// A falha é a da própria tarefa (terminou sem resultado), com a descrição do runtime.
using ResultadoTarefaConvite = nucleo::Resultado<FimConvite>;

struct ConviteEmCurso {
    std::shared_ptr<dialogo::DialogoCliente> dialogo;
    std::shared_ptr<std::atomic<bool>> cancelada;
    nucleo::ReceptorUnico<ResultadoTarefaConvite> tarefa;
};

std::string descrever(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "exceção desconhecida";
    }
}

// Desliga sem esperar: o desfecho do BYE não muda nada para quem chama.
void desligar_sem_esperar(const asio::any_io_executor& ex, const std::shared_ptr<dialogo::DialogoCliente>& d) {
    asio::co_spawn(ex, d->bye(), asio::detached);
}

asio::awaitable<FimConvite> aguardar_resposta_convite(std::string numero, midia::PortaRtp porta,
                                                      std::shared_ptr<midia::PlataformaAudio> audio,
                                                      midia::Dispositivos dispositivos,
                                                      nucleo::ReceptorUnico<dialogo::RespostaNoDialogo> desfecho,
                                                      std::shared_ptr<dialogo::DialogoCliente> d,
                                                      nucleo::ReceptorFila<dialogo::EventoDialogo> estados,
                                                      std::shared_ptr<api::RegistroChamada> registro) {
    const auto ex = co_await asio::this_coro::executor;
    auto resposta = co_await desfecho.receber();
    if (!resposta) co_return FimConvite{nullptr, falha_tarefa_convite(numero, "a tarefa do INVITE terminou sem desfecho").motivo};
    auto decisao = decidir_desfecho_convite(numero, *resposta);
    if (auto* fim = std::get_if<EncerrarTentativa>(&decisao)) {
        // Outro 2xx (202…) também estabeleceu o diálogo na central: sem BYE ele ficaria de pé.
        if (fim->desligar || d->fase() == dialogo::Fase::confirmed) desligar_sem_esperar(ex, d);
        co_return FimConvite{nullptr, std::move(fim->motivo)};
    }
    auto sdp = std::get<IniciarMidia>(std::move(decisao)).sdp;
    if (!audio) {
        desligar_sem_esperar(ex, d);
        co_return FimConvite{nullptr, "Nenhum dispositivo de áudio disponível."};
    }
    auto m = co_await midia::iniciar_midia(std::move(audio), porta.oferta, porta.socket, numero,
                                           std::move(dispositivos), std::move(sdp));
    if (!m) {
        desligar_sem_esperar(ex, d);
        co_return FimConvite{nullptr, std::move(m.erro())};
    }
    auto chamada = std::make_shared<ChamadaAtual>(ChamadaAtual{std::move(*m), d, nullptr, std::move(registro)});
    auto acompanhar = acompanhar_chamada_estabelecida(chamada, std::move(estados));
    asio::co_spawn(ex, std::move(acompanhar), asio::detached);
    co_return FimConvite{std::move(chamada), {}};
}

// A tentativa no compartimento é a desta tarefa? Pela identidade da bandeira, não pelo número.
bool eh_propria(const std::optional<std::shared_ptr<DiscagemPendente>>& slot,
                const std::shared_ptr<std::atomic<bool>>& cancelada) {
    return slot && *slot && (*slot)->cancelada == cancelada;
}

// Tira a tentativa própria da discagem e guarda o motivo do fim sem soltar a discagem: quem
// pergunta o estado nunca acha a tentativa já fora e o motivo ainda por guardar (uma "ociosa"
// entre "chamando" e "encerrada"). false quando a tentativa já não estava lá.
asio::awaitable<bool> encerrar_propria(SlotsChamada& slots, const std::shared_ptr<std::atomic<bool>>& cancelada,
                                       std::string motivo, nucleo::OrdemTravas posse) {
    auto g = co_await slots.discagem.travar(posse);
    if (!eh_propria(*g, cancelada)) co_return false;
    auto gm = co_await slots.motivo_encerramento.travar(posse);
    *gm = std::move(motivo);
    g->reset();
    co_return true;
}

// Encerra uma chamada que saiu de `chamada_atual` e fecha o registro dela pela duração, sem
// tocar no contato (que pode já ser o da chamada que a tirou de lá).
asio::awaitable<nucleo::Resultado<void>> encerrar_e_fechar(SlotsChamada& slots, std::shared_ptr<ChamadaAtual> chamada,
                                                           nucleo::OrdemTravas posse) {
    const auto duracao = duracao_da_chamada(*chamada);
    auto registro = chamada->registro;
    auto fim = co_await encerrar_dialogo(std::move(chamada));
    co_await api::fechar_registro(slots.id_registro_chamada, slots.sessao_painel, std::move(registro),
                                  duracao > 0 ? "atendida" : "nao_atendida", duracao, std::move(posse));
    co_return fim;
}

// Uma tentativa que saiu de `discagem` sem virar chamada: a bandeira que a tarefa dela lê, o
// CANCEL sem esperar e o registro fechado "cancelada". Se a central ainda atender, a tarefa da
// discagem dela manda o BYE.
asio::awaitable<void> cancelar_tentativa_retirada(SlotsChamada& slots, std::shared_ptr<DiscagemPendente> tentativa,
                                                  const asio::any_io_executor& ex, nucleo::OrdemTravas posse) {
    tentativa->cancelada->store(true, std::memory_order_release);
    LOG_INFO(alvo_log::aplicativo, "[chamada] cancelando a chamada para {}", tentativa->numero);
    if (tentativa->dialogo_saida) asio::co_spawn(ex, tentativa->dialogo_saida->cancelar(), asio::detached);
    co_await api::fechar_registro(slots.id_registro_chamada, slots.sessao_painel, tentativa->registro, "cancelada", 0,
                                  std::move(posse));
}

asio::awaitable<void> acompanhar_discagem(std::string numero, std::shared_ptr<std::atomic<bool>> cancelada,
                                          std::shared_ptr<api::RegistroChamada> registro,
                                          nucleo::ReceptorUnico<ResultadoTarefaConvite> tarefa, SlotsChamada slots) {
    nucleo::OrdemTravas posse;
    auto r = co_await tarefa.receber();
    if (r && *r && (*r)->chamada) {
        auto chamada = std::move((*r)->chamada);
        auto g = co_await slots.discagem.travar(posse);
        if (eh_propria(*g, cancelada) && !cancelada->load(std::memory_order_acquire)) {
            auto gc = co_await slots.chamada_atual.travar(posse);
            LOG_INFO(alvo_log::aplicativo, "[chamada] {} atendeu", numero);
            auto deslocada = std::move(*gc).value_or(nullptr);
            *gc = std::move(chamada);
            g->reset();
            gc.liberar();
            g.liberar();
            // Uma chamada recebida atendida enquanto esta tocava não fica rodando sem dono, nem
            // com o registro aberto.
            if (deslocada) {
                auto fim = co_await encerrar_e_fechar(slots, std::move(deslocada), posse);
                if (!fim) LOG_WARN(alvo_log::aplicativo, "[chamada] falha ao encerrar a chamada anterior: {}", fim.erro());
            }
            co_return;
        }
        g.liberar();
        // Quem tirou a tentativa da discagem fechou o registro dela.
        LOG_INFO(alvo_log::aplicativo, "[chamada] {} atendeu durante o cancelamento; enviando BYE", numero);
        auto fim = co_await encerrar_dialogo(std::move(chamada));
        if (!fim) LOG_WARN(alvo_log::aplicativo, "[chamada] falha ao concluir o cancelamento: {}", fim.erro());
        co_return;
    }

    const bool completou = r && *r;
    std::string motivo = completou ? (*r)->motivo : "A discagem foi interrompida.";
    if (!co_await encerrar_propria(slots, cancelada, std::move(motivo), posse)) co_return;
    if (completou) {
        LOG_INFO(alvo_log::aplicativo, "[chamada] {} não completou: {}", numero, (*r)->motivo);
        {
            auto g = co_await slots.contato_atual.travar(posse);
            g->reset();
        }
        co_await api::fechar_registro(slots.id_registro_chamada, slots.sessao_painel, std::move(registro),
                                      "nao_atendida", 0, posse);
    } else {
        LOG_WARN(alvo_log::aplicativo, "[chamada] a tarefa da discagem falhou: {}",
                 r ? r->erro() : std::string("a tarefa terminou sem resultado"));
        co_await api::fechar_registro(slots.id_registro_chamada, slots.sessao_painel, std::move(registro), "falha", 0,
                                      posse);
    }
}

// O registro na central, esperando no máximo 15 s (contados uma vez) um registro em andamento.
asio::awaitable<nucleo::Resultado<void>> conferir_registro(const SessaoSip& sessao) {
    if (!sessao.estado) co_return falha("O ramal foi desconectado da central.");
    auto rx = *sessao.estado;
    const auto limite = std::chrono::steady_clock::now() + espera_registro;
    for (;;) {
        const auto e = rx.ver_e_marcar();
        switch (e.tipo) {
            case EstadoRegistro::Tipo::registrado: co_return nucleo::Resultado<void>{};
            case EstadoRegistro::Tipo::desconectado: co_return falha("O ramal foi desconectado da central.");
            case EstadoRegistro::Tipo::falha: co_return falha("O ramal não está registrado: " + e.motivo);
            case EstadoRegistro::Tipo::conectando: break;
        }
        auto mudou = rx.mudou();
        auto prazo = nucleo::prazo_ate(limite);
        auto r = co_await (std::move(mudou) || std::move(prazo));
        if (r.index() == 1)
            co_return falha("O ramal ainda está conectando à central. Tente de novo em alguns segundos.");
        if (!std::get<0>(r)) co_return falha("A conexão com a central foi encerrada.");
    }
}

std::optional<std::string> endereco_socket(const asio::ip::udp::socket& s) {
    std::error_code ec;
    const auto local = s.local_endpoint(ec);
    if (ec) return std::nullopt;
    return fmt::format("{}:{}", local.address().to_string(), local.port());
}

// A camada da chamada: porta RTP e oferta, INVITE montado e entregue à pilha, e a tarefa do
// desfecho já rodando.
asio::awaitable<nucleo::Resultado<ConviteEmCurso>> iniciar_convite(const SessaoSip& sessao, std::string_view numero,
                                                                   std::shared_ptr<midia::PlataformaAudio> audio,
                                                                   midia::Dispositivos dispositivos,
                                                                   std::shared_ptr<api::RegistroChamada> registro) {
    auto normal = validar_numero_discado(numero);
    if (!normal) co_return falha(std::move(normal.erro()));

    auto anunciado = sessao.ip_local;
    if (sessao.endereco_publico) {
        auto g = co_await sessao.endereco_publico->travar();
        if (*g && **g != sessao.ip_local) {
            anunciado = **g;
            LOG_DEBUG(alvo_log::chamada, "[chamada] anunciando {} no SDP (local {})", anunciado.to_string(),
                      sessao.ip_local.to_string());
        }
    }
    auto ex = co_await asio::this_coro::executor;
    auto porta = midia::abrir_porta_rtp(ex, sessao.ip_local, anunciado);
    if (!porta) co_return falha(std::move(porta.erro()));

    const RamalConvite ramal{sessao.uri_registro, sessao.usuario, sessao.credencial};
    auto endpoint = sessao.endpoint;
    const MontarContato contato = [endpoint](std::string_view usuario)
        -> nucleo::Resultado<pilha::UriSip, pilha::ErroSip> { return endpoint->contato(usuario); };
    auto convite = montar_convite(ramal, *normal, porta->oferta, contato);
    if (!convite) co_return falha(std::move(convite.erro()));
    registrar_log_convite(*convite, escrever(sessao.central), api::nome_transporte(sessao.transporte),
                          endereco_socket(*porta->socket));

    if (!sessao.dialogos) co_return falha("Não foi possível iniciar a chamada: a sessão SIP não tem diálogos.");
    auto [emissor_estados, estados] = nucleo::canal_ilimitado<dialogo::EventoDialogo>();
    dialogo::OpcoesConvite opcoes{std::move(convite->destino), std::move(convite->origem),
                                  std::move(convite->contato), std::move(convite->tipo_conteudo),
                                  std::move(convite->corpo), std::move(convite->credencial)};
    auto iniciado = sessao.dialogos->convidar(std::move(opcoes), std::move(emissor_estados));
    if (!iniciado) co_return falha("Não foi possível iniciar a chamada: " + iniciado.erro().exibir());

    auto [emissor_fim, fim] = nucleo::canal_unico<ResultadoTarefaConvite>();
    auto tarefa = aguardar_resposta_convite(*normal, std::move(*porta), std::move(audio), std::move(dispositivos),
                                            std::move(iniciado->desfecho), iniciado->dialogo, std::move(estados),
                                            std::move(registro));
    auto entregar = [e = std::move(emissor_fim)](std::exception_ptr falhou, FimConvite resultado) mutable {
        if (falhou) {
            e.enviar(falha(descrever(falhou)));
        } else {
            e.enviar(std::move(resultado));
        }
    };
    asio::co_spawn(ex, std::move(tarefa), std::move(entregar));
    co_return ConviteEmCurso{iniciado->dialogo, std::make_shared<std::atomic<bool>>(false), std::move(fim)};
}

}  // namespace

asio::awaitable<nucleo::Resultado<midia::EstadoChamada>> discar(SlotSessaoSip sessao_sip, SlotsChamada slots,
                                                               std::shared_ptr<midia::PlataformaAudio> audio,
                                                               std::string numero, midia::Dispositivos dispositivos) {
    auto normal = validar_numero_discado(numero);
    if (!normal) co_return falha(std::move(normal.erro()));
    const std::string discado = std::move(*normal);
    nucleo::OrdemTravas posse;

    // O que a discagem anterior deixou acaba antes: a chamada em curso (o registro dela fechado
    // com a duração que teve) e a tentativa que ainda não teve resposta, que senão poderia ser
    // atendida no meio desta discagem e ficar de pé.
    const auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<ChamadaAtual> anterior;
    std::shared_ptr<DiscagemPendente> pendente;
    {
        auto g = co_await slots.discagem.travar(posse);
        auto gc = co_await slots.chamada_atual.travar(posse);
        pendente = std::exchange(*g, std::nullopt).value_or(nullptr);
        anterior = std::exchange(*gc, std::nullopt).value_or(nullptr);
    }
    if (pendente) co_await cancelar_tentativa_retirada(slots, std::move(pendente), ex, posse);
    if (anterior) {
        const auto duracao = duracao_da_chamada(*anterior);
        auto registro = anterior->registro;
        auto fim = co_await encerrar_dialogo(std::move(anterior));
        if (!fim) LOG_WARN(alvo_log::aplicativo, "[chamada] falha ao encerrar a chamada anterior: {}", fim.erro());
        co_await api::fechar_registro_chamada(slots.contato_atual, slots.id_registro_chamada, slots.sessao_painel,
                                              std::move(registro), duracao > 0 ? "atendida" : "nao_atendida",
                                              duracao, posse);
    }

    std::optional<api::SessaoPainel> painel;
    {
        auto g = co_await slots.sessao_painel.travar(posse);
        painel = *g;
    }
    std::optional<api::Contato> contato;
    if (painel) contato = co_await api::buscar_contato_por_numero(*painel, discado);

    auto guarda_sip = co_await sessao_sip.travar(posse);
    if (!*guarda_sip || !**guarda_sip) co_return falha("Conecte o ramal antes de fazer uma chamada.");
    const auto sessao = **guarda_sip;

    if (auto registrado = co_await conferir_registro(*sessao); !registrado) {
        LOG_WARN(alvo_log::aplicativo, "[chamada] discagem recusada: {}", registrado.erro());
        co_return falha(std::move(registrado.erro()));
    }
    LOG_INFO(alvo_log::aplicativo, "[chamada] discando para {} · identificado como {}", discado,
             rotulo_numero_externo(rotular_contato(contato)));

    auto registro = std::make_shared<api::RegistroChamada>();
    auto convite = co_await iniciar_convite(*sessao, discado, std::move(audio), std::move(dispositivos), registro);
    if (!convite) {
        LOG_ERROR(alvo_log::aplicativo, "[chamada] o INVITE para {} falhou: {}", discado, convite.erro());
        co_return falha(std::move(convite.erro()));
    }

    {
        auto g = co_await slots.contato_atual.travar(posse);
        *g = contato;
    }
    auto tentativa =
        std::make_shared<DiscagemPendente>(DiscagemPendente{discado, convite->dialogo, convite->cancelada, registro});
    // A tentativa nova entra sozinha: uma de outra discagem que correu junto é cancelada, uma
    // chamada que virou atual desde o começo desta é desligada, e o motivo que um fim anterior
    // deixou sai na mesma troca (lido depois dela, seria de uma chamada que já não é a do
    // usuário).
    std::shared_ptr<DiscagemPendente> substituida;
    std::shared_ptr<ChamadaAtual> deslocada;
    {
        auto g = co_await slots.discagem.travar(posse);
        auto gc = co_await slots.chamada_atual.travar(posse);
        auto gm = co_await slots.motivo_encerramento.travar(posse);
        substituida = std::exchange(*g, tentativa).value_or(nullptr);
        deslocada = std::exchange(*gc, std::nullopt).value_or(nullptr);
        gm->reset();
    }
    if (substituida) co_await cancelar_tentativa_retirada(slots, std::move(substituida), ex, posse);
    if (deslocada) {
        // Sem esperar o BYE: a discagem segura a sessão SIP.
        auto encerrar = [slots, c = std::move(deslocada)]() mutable -> asio::awaitable<void> {
            auto fim = co_await encerrar_e_fechar(slots, std::move(c), nucleo::OrdemTravas{});
            if (!fim) LOG_WARN(alvo_log::aplicativo, "[chamada] falha ao encerrar a chamada anterior: {}", fim.erro());
        };
        asio::co_spawn(ex, std::move(encerrar), asio::detached);
    }

    co_await api::abrir_registro_chamada(slots.sessao_painel, slots.id_registro_chamada, registro, "saida", discado,
                                         contato, posse);

    auto acompanhar = acompanhar_discagem(discado, tentativa->cancelada, registro, std::move(convite->tarefa), slots);
    asio::co_spawn(ex, std::move(acompanhar), asio::detached);
    guarda_sip.liberar();
    co_return midia::EstadoChamada{fase::Chamando{discado}};
}

}  // namespace brivo::sip
