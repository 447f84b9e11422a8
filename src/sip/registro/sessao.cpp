/*
 * Starts a SIP session and governs how it ends. The startup coroutine resolves the central, finds
 * the local address from the route, opens the transport, builds the endpoint and the dialog layer
 * on it, and then spawns registration and reception as separate coroutines. What it opens is tied
 * to the session's cancellation token, directly or through child tokens, and the session cancels
 * that token on destruction, so an early return with a failure also tears down what was already
 * open. After a move, the dona_ flag tells which object still has that duty.
 */
#include "sip/registro/sessao.hpp"

#include "diagnostico/log.hpp"
#include "nucleo/tempo.hpp"
#include "sip/registro/registro.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <fmt/format.h>

namespace brivo::sip {

using nucleo::falha;
using namespace asio::experimental::awaitable_operators;

// The tokens are copied while dona_ is exchanged for false in the source. Without that exchange,
// destroying the emptied source would cancel the session that has just been handed over.
SessaoSip::SessaoSip(SessaoSip&& o) noexcept
    : uri_registro(std::move(o.uri_registro)),
      credencial(std::move(o.credencial)),
      usuario(std::move(o.usuario)),
      central(o.central),
      estado(std::move(o.estado)),
      endpoint(std::move(o.endpoint)),
      dialogos(std::move(o.dialogos)),
      chamadas_entrantes(std::move(o.chamadas_entrantes)),
      endereco_publico(std::move(o.endereco_publico)),
      cancelamento(o.cancelamento),
      queda(o.queda),
      tarefas_encerradas(o.tarefas_encerradas),
      ip_local(o.ip_local),
      transporte(o.transporte),
      conta_pedida(std::move(o.conta_pedida)),
      dona_(std::exchange(o.dona_, false)) {}

SessaoSip& SessaoSip::operator=(SessaoSip&& o) noexcept {
    // Self-assignment must return before the cancel below, which would otherwise end the very
    // session being kept.
    if (this == &o) return *this;
    // A sessão substituída termina como terminaria ao ser destruída.
    if (dona_) cancelamento.cancelar();
    uri_registro = std::move(o.uri_registro);
    credencial = std::move(o.credencial);
    usuario = std::move(o.usuario);
    central = o.central;
    estado = std::move(o.estado);
    endpoint = std::move(o.endpoint);
    dialogos = std::move(o.dialogos);
    chamadas_entrantes = std::move(o.chamadas_entrantes);
    endereco_publico = std::move(o.endereco_publico);
    // Overwrites the token of the replaced session, so the cancel above has to come first:
    // afterwards this object could no longer reach it.
    cancelamento = o.cancelamento;
    queda = o.queda;
    tarefas_encerradas = o.tarefas_encerradas;
    ip_local = o.ip_local;
    transporte = o.transporte;
    conta_pedida = std::move(o.conta_pedida);
    dona_ = std::exchange(o.dona_, false);
    return *this;
}

SessaoSip::~SessaoSip() {
    if (dona_) cancelamento.cancelar();
}

namespace {

pilha::Protocolo protocolo_de(api::TransporteSip t) {
    switch (t) {
        case api::TransporteSip::tcp: return pilha::Protocolo::tcp;
        case api::TransporteSip::tls: return pilha::Protocolo::tls;
        default: return pilha::Protocolo::udp;
    }
}

// Qual IP local sai para a central: um socket UDP conectado só escolhe a rota, nada é enviado.
nucleo::Resultado<asio::ip::address> rota_ate(asio::any_io_executor ex, const EnderecoCentral& central) {
    asio::error_code ec;
    asio::ip::udp::socket s(ex);
    s.open(central.ip.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4(), ec);
    // Each step runs only if the previous one succeeded, so ec keeps the first error. After the
    // connect, local_endpoint gives the address the system chose for this destination; its
    // temporary port is discarded and the socket closes on return.
    if (!ec) s.connect({central.ip, central.porta}, ec);
    if (ec) return falha(ec.message());
    auto local = s.local_endpoint(ec);
    if (ec) return falha(ec.message());
    return local.address();
}

asio::awaitable<nucleo::Resultado<std::shared_ptr<pilha::Transporte>, pilha::ErroSip>> abrir_transporte(
    const api::ContaSip& conta, const EnderecoCentral& central, const asio::ip::address& ip_local,
    const ServicosSip& servicos, const nucleo::TokenCancelamento& token) {
    const auto ex = servicos.executor;
    // UDP has no handshake to wait for, so it opens without a deadline. Whatever is neither tcp
    // nor tls takes this path.
    if (conta.transporte != api::TransporteSip::tcp && conta.transporte != api::TransporteSip::tls)
        co_return pilha::abrir_udp(ex, ip_local, token.filho());
    const bool tls = conta.transporte == api::TransporteSip::tls;
    const auto nome = tls ? "TLS" : "TCP";
    asio::ip::tcp::endpoint destino(central.ip, central.porta);
    auto limite = nucleo::prazo(servicos.tempos.em(servicos.tempos.abertura_conexao));
    // The attempt gets a child token, so that giving up on it at the deadline does not mean
    // cancelling the session's own token.
    auto filho = token.filho();
    pilha::OpcoesTls opcoes;
    // The connection goes to the resolved IP, so the name for TLS has to be passed separately,
    // taken from the account's domain.
    opcoes.nome_servidor = dominio_da_conta(conta);
    auto abrir = tls ? pilha::conectar_tls(ex, destino, std::move(opcoes), filho)
                     : pilha::conectar_tcp(ex, destino, pilha::OpcoesFluxo{}, filho);
    auto r = co_await (std::move(abrir) || std::move(limite));
    if (r.index() == 1) {
        filho.cancelar();
        co_return falha(pilha::erro_generico(fmt::format("Tempo esgotado ao abrir a conexão {} com {}", nome, escrever(central))));
    }
    auto& aberto = std::get<0>(r);
    if (!aberto)
        co_return falha(pilha::erro_generico(
            fmt::format("Não foi possível abrir a conexão {} com {}: {}", nome, escrever(central), aberto.erro().exibir())));
    co_return std::move(*aberto);
}

}  // namespace

asio::awaitable<nucleo::Resultado<std::shared_ptr<SessaoSip>, pilha::ErroSip>> iniciar_pilha_sip(
    api::ContaSip conta, const ServicosSip& servicos) {
    // Settled before anything reads the transport, so the session, the URIs and the log agree on
    // udp. The account is a by-value copy, and the caller's stays as it was.
    if (conta.transporte == api::TransporteSip::automatico) conta.transporte = api::TransporteSip::udp;
    auto sessao = std::make_shared<SessaoSip>();
    sessao->transporte = conta.transporte;
    // The channel starts in conectando, so a reader of the session has a state before the
    // registration task publishes its first one.
    auto [emissor, receptor] = nucleo::canal_vigia(EstadoRegistro::conectando());
    sessao->estado.emplace(std::move(receptor));

    auto central = co_await resolver_endereco_central(conta, servicos.resolver);
    if (!central) co_return falha(std::move(central.erro()));
    sessao->central = *central;

    // A rota sai da central já resolvida (e não do `servidor` cru): com espaços nas pontas o
    // sistema não acharia o nome, e resolver de novo poderia dar outro endereço.
    auto ip_local = rota_ate(servicos.executor, *central);
    if (!ip_local)
        co_return falha(pilha::erro_generico(
            fmt::format("Não foi possível determinar a rota até {}. Verifique a conexão de rede.", conta.servidor)));
    sessao->ip_local = *ip_local;

    // Daqui em diante uma falha cancela o token, e o que já abriu fecha junto (o destrutor da
    // sessão cancela).
    auto transporte = co_await abrir_transporte(conta, *central, *ip_local, servicos, sessao->cancelamento);
    if (!transporte) co_return falha(std::move(transporte.erro()));
    LOG_INFO("app_tui_lib::sip::registro", "[sip] transporte {} pronto em {} para {}",
             api::nome_transporte(conta.transporte), pilha::exibir((*transporte)->local()), escrever(*central));

    pilha::OpcoesEndpoint opcoes;
    opcoes.allow = {"INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "INFO", "REFER", "NOTIFY"};
    opcoes.inspetor = servicos.inspetor;
    pilha::EnderecoTransporte destino{protocolo_de(conta.transporte), central->ip, central->porta};
    sessao->endpoint = pilha::Endpoint::criar(servicos.executor, std::move(opcoes), *transporte, destino,
                                              sessao->cancelamento);
    sessao->dialogos = dialogo::CamadaDialogos::criar(sessao->endpoint);

    // A blank auth_usuario counts as absent: "  " trims to an empty string and the credential
    // falls back to usuario.
    auto auth = conta.auth_usuario ? aparar_brancos(*conta.auth_usuario) : std::string();
    sessao->credencial = {auth.empty() ? conta.usuario : auth, conta.senha, std::nullopt};
    sessao->usuario = conta.usuario;

    // The Contact needs the real local address and port, which are known only once the transport
    // is open and the endpoint built.
    auto local = sessao->endpoint->local();
    auto contato = pilha::montar_uri_sip(conta.usuario, local.ip.to_string(), local.porta, protocolo_de(conta.transporte));

    auto dominio = dominio_da_conta(conta);
    // Empty domain and empty user are caught before the parse, so each gets its own message
    // instead of the generic invalid-domain one.
    if (dominio.empty()) co_return falha(pilha::erro_generico("Informe o endereço da central."));
    auto usuario = aparar_brancos(conta.usuario);
    if (usuario.empty()) co_return falha(pilha::erro_generico("Informe o usuário do ramal."));
    auto aor_texto = aparar_brancos(fmt::format("sip:{}@{}", usuario, dominio));
    auto aor = pilha::analisar_uri(aor_texto);
    if (!aor)
        co_return falha(pilha::erro_generico(fmt::format("Domínio SIP inválido ({}): {}", aor_texto, pilha::descrever(aor.erro()))));
    sessao->uri_registro = *aor;
    sessao->endereco_publico = std::make_shared<CelulaEnderecoPublico>();

    // The task receives tokens, shared pointers and copies, but no pointer to the session itself;
    // otherwise the running task would keep the session alive and its destructor could not cancel
    // it. The requested validity has a floor of 60 seconds: 30 becomes 60, while 300 stays 300.
    EntradasRegistro entradas{sessao->endpoint,
                              sessao->cancelamento,
                              emissor,
                              sessao->uri_registro,
                              sessao->credencial,
                              {contato, escrever(*central), conta.transporte, std::max<std::uint32_t>(conta.expira, 60),
                               servicos.tempos},
                              sessao->endereco_publico,
                              sessao->queda};
    // Cada tarefa segura o aviso até acabar; a última a acabar o dá.
    auto aviso = std::shared_ptr<void>(nullptr, [fim = sessao->tarefas_encerradas](void*) { fim.cancelar(); });
    // The pointer in aviso is null, yet a shared_ptr built with a deleter still calls it when the
    // last reference goes. Each spawned task keeps a copy through this handler, so
    // tarefas_encerradas is signalled only after both have finished and this coroutine has
    // released its own. The handler ignores the exception it is given.
    auto ao_terminar = [aviso](std::exception_ptr) {};
    asio::co_spawn(servicos.executor, manter_registro(std::move(entradas)), ao_terminar);

    auto [fila, chamadas] = criar_fila_entrantes();
    // The session keeps the receiving end of the queue, while the other end moves into the
    // reception task.
    sessao->chamadas_entrantes.emplace(std::move(chamadas));
    EntradasRecepcao recepcao{sessao->cancelamento.filho(), sessao->dialogos, contato,
                              std::move(fila), servicos.tempos.em(servicos.tempos.toque_maximo)};
    asio::co_spawn(servicos.executor, receber_requisicoes(std::move(recepcao)), ao_terminar);
    co_return sessao;
}

}  // namespace brivo::sip
