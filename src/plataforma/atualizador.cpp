/*
 * Checks a configured https address for a newer version of the application and, on request,
 * replaces the running executable with the signed package it names. verificar must run first: it
 * reads the manifest and stores one numbered offer under trava_, and baixar_e_instalar accepts
 * only the number stored at that moment. The installation then goes through fixed stages: prepare
 * the destination, download into memory, compare the size, check the signature, install. Network
 * waits are coroutine suspensions, while disk and signature work go to the bloqueio_ pool.
 * Failures travel as FalhaAtualizacao values, which frase_da_falha turns into the sentence for the
 * user.
 */
#include "plataforma/atualizador.hpp"

#include "api/erros_http.hpp"
#include "diagnostico/log.hpp"
#include "nucleo/runtime.hpp"
#include "nucleo/texto.hpp"
#include "plataforma/instalacao_executavel.hpp"

#include <fmt/format.h>

namespace brivo::plataforma {

namespace {

using nucleo::falha;

constexpr std::string_view alvo_atualizacao = "app_tui_lib::atualizacao";

bool endereco_https(std::string_view url) { return nucleo::comeca_sem_caixa(url, "https://") && url.size() > 8; }

// Starts from the general type rede and narrows it only for the transport types that have their
// own value. The causa and the curl code are kept because frase_da_falha chooses its wording by
// them.
FalhaAtualizacao falha_http(const api::ErroHttp& erro) {
    FalhaAtualizacao f{ErroAtualizacao::rede, erro.descricao, {}, 0};
    f.causa_http = erro.causa;
    f.codigo_curl = erro.codigo_curl;
    switch (erro.tipo) {
        case api::TipoErroHttp::conexao: f.tipo = ErroAtualizacao::sem_conexao; break;
        case api::TipoErroHttp::tempo_esgotado: f.tipo = ErroAtualizacao::tempo_esgotado; break;
        case api::TipoErroHttp::outro: break;
    }
    // Must stay after the switch: a cancellation replaces whatever type was chosen above, so it is
    // reported as interrompida even if the transport called it a connection error or a timeout.
    if (erro.causa == api::CausaErroHttp::cancelada) f.tipo = ErroAtualizacao::interrompida;
    return f;
}

// O que vai ao log numa falha de transporte: a frase nossa e, entre parênteses, o texto da
// libcurl como veio, para quem diagnostica.
std::string para_o_log(const api::ErroHttp& erro) {
    return fmt::format("{} (libcurl: {})", api::motivo_erro_http(erro), erro.descricao);
}

// O pacote baixado, preenchido na thread do motor HTTP; quem aguarda só o lê depois da
// resposta, que o motor entrega depois do último pedaço.
struct Download {
    std::string bytes;
    std::function<void(const EventoDownload&)> ao_progredir;
};

}  // namespace

// Picks the sentence by tipo first and then, for transport and installation failures, by the finer
// cause. The executable path is used only to name its folder in the permission and write messages.
// The outer switch has no default, so a compiler with switch warnings enabled can point out a new
// ErroAtualizacao value that lacks a sentence.
std::string frase_da_falha(const FalhaAtualizacao& f, const std::filesystem::path& executavel) {
    using api::CausaErroHttp;
    switch (f.tipo) {
        case ErroAtualizacao::endereco_inseguro:
            return "O endereço da atualização não é https; nada foi baixado.";
        case ErroAtualizacao::sem_conexao:
            switch (f.causa_http) {
                case CausaErroHttp::nome:
                    return "O servidor de atualizações não foi encontrado (o nome dele não resolve). Verifique a rede.";
                case CausaErroHttp::nome_proxy:
                case CausaErroHttp::proxy:
                    return "O proxy não deixou passar a conexão com o servidor de atualizações. Verifique o proxy.";
                case CausaErroHttp::certificado:
                    return "O certificado do servidor de atualizações não é confiável; nada foi baixado.";
                case CausaErroHttp::tls:
                    return "A conexão segura com o servidor de atualizações não se estabeleceu; nada foi baixado.";
                default:
                    return "Não foi possível conectar ao servidor de atualizações. Verifique a rede.";
            }
        case ErroAtualizacao::tempo_esgotado:
            // Two different timeouts share this type: a transfer that stalled, marked by the cause
            // parada, and any other expired wait, which gets the sentence below.
            if (f.causa_http == CausaErroHttp::parada)
                return "O download da atualização parou de avançar. Verifique a conexão e tente de novo.";
            return "O servidor de atualizações não respondeu a tempo. Verifique a conexão.";
        case ErroAtualizacao::rede:
            switch (f.causa_http) {
                case CausaErroHttp::protocolo:
                    return "O servidor de atualizações mandou para um endereço que não é https; nada foi baixado.";
                case CausaErroHttp::grande_demais:
                    return "O servidor de atualizações enviou mais dados que o permitido; nada foi instalado.";
                case CausaErroHttp::sem_resposta:
                case CausaErroHttp::interrompida:
                    return "A conexão com o servidor de atualizações caiu no meio da transferência. Tente de novo.";
                case CausaErroHttp::redirecionamentos:
                    return "O servidor de atualizações redirecionou vezes demais; nada foi baixado.";
                default:
                    // Rebuilds an ErroHttp from the fields falha_http saved, so causes without a
                    // sentence of their own get their wording from the same function that
                    // para_o_log uses.
                    return fmt::format("A transferência com o servidor de atualizações falhou: {}.",
                                       api::motivo_erro_http(api::ErroHttp{api::TipoErroHttp::outro, f.detalhe,
                                                                           f.causa_http, f.codigo_curl}));
            }
        case ErroAtualizacao::resposta:
            return fmt::format("O servidor de atualizações respondeu {}.", f.status);
        case ErroAtualizacao::manifesto:
            return "O servidor de atualizações enviou um manifesto inválido.";
        case ErroAtualizacao::oferta_desconhecida:
            return "Esta atualização não está mais disponível; verifique de novo.";
        case ErroAtualizacao::em_andamento:
            return "Uma atualização já está sendo instalada.";
        case ErroAtualizacao::pasta_sem_permissao:
            return fmt::format(
                "O Brivo Tui está instalado numa pasta que este usuário não pode alterar ({}). Peça a quem "
                "administra o computador para atualizá-lo.",
                executavel.parent_path().string());
        case ErroAtualizacao::destino:
            return "Não foi possível localizar o executável do Brivo Tui para atualizá-lo.";
        case ErroAtualizacao::tamanho:
            return "O pacote baixado não tem o tamanho anunciado; nada foi instalado.";
        case ErroAtualizacao::assinatura:
            return "A assinatura do pacote de atualização não confere; nada foi instalado.";
        case ErroAtualizacao::instalacao:
            // An installation failure that arrives without its inner type is treated as a write
            // error, which leads to the general sentence after this switch.
            switch (f.instalacao.value_or(ErroInstalacao::escrita)) {
                case ErroInstalacao::descompressao:
                    return "O pacote de atualização está corrompido (não se descomprime); nada foi instalado.";
                case ErroInstalacao::nao_executavel:
                    return "O pacote de atualização não traz um executável do Brivo Tui; nada foi instalado.";
                case ErroInstalacao::pasta_sem_permissao:
                case ErroInstalacao::destino_invalido:
                case ErroInstalacao::escrita:
                    break;
            }
            return fmt::format("Não foi possível gravar a atualização em {}: {}. O Brivo Tui continua como estava.",
                               executavel.parent_path().string(), descrever_erro_de_gravacao(f.erro_sistema));
        case ErroAtualizacao::interrompida:
            return "A atualização foi interrompida porque o Brivo Tui está encerrando; nada foi instalado.";
    }
    // Every enumerator returns above, so this is reached only by a value outside the enumeration;
    // it also gives the function a return on every path.
    return "Falha na atualização.";
}

// Does all the validation that can fail, since the constructor has no way to return an error. The
// pool is kept by reference and must outlive the object.
nucleo::Resultado<std::shared_ptr<Atualizador>> Atualizador::criar(ConfiguracaoAtualizador configuracao,
                                                                   asio::thread_pool& bloqueio) {
    if (!endereco_https(configuracao.endereco_manifesto))
        return falha(std::string("O endereço da atualização precisa ser https."));
    // The constructor parses this same text again and dereferences the result without testing it,
    // so this test is its precondition.
    if (!ler_versao_semantica(configuracao.versao_atual))
        return falha(std::string("A versão do aplicativo não é uma versão semântica."));
    auto http_manifesto = api::ClienteHttp::criar(configuracao.http);
    // The package client starts as a copy of the manifest options and changes only the total
    // deadline and the minimum speed. Two clients are needed because a deadline short enough for a
    // manifest would cut a long download.
    api::OpcoesClienteHttp opcoes_pacote = configuracao.http;
    opcoes_pacote.prazo_total = configuracao.prazo_pacote;
    opcoes_pacote.velocidade_minima = configuracao.velocidade_minima_pacote;
    auto http_pacote = api::ClienteHttp::criar(std::move(opcoes_pacote));
    if (!http_manifesto || !http_pacote) return falha(std::string("Não foi possível criar o cliente HTTP da atualização."));
    // The constructor is private, so std::make_shared could not call it. The object has to be born
    // inside a shared_ptr because both coroutines call shared_from_this.
    return std::shared_ptr<Atualizador>(
        new Atualizador(std::move(configuracao), bloqueio, std::move(*http_manifesto), std::move(*http_pacote)));
}

// versao_atual_ is read from the member configuracao_, not from the parameter, which has already
// been moved from. This depends on configuracao_ being declared before versao_atual_ in the class.
Atualizador::Atualizador(ConfiguracaoAtualizador configuracao, asio::thread_pool& bloqueio,
                         std::shared_ptr<api::ClienteHttp> http_manifesto, std::shared_ptr<api::ClienteHttp> http_pacote)
    : configuracao_(std::move(configuracao)),
      versao_atual_(*ler_versao_semantica(configuracao_.versao_atual)),
      bloqueio_(bloqueio),
      http_manifesto_(std::move(http_manifesto)),
      http_pacote_(std::move(http_pacote)) {}

// A transport, status or manifest failure returns before oferta_ is touched, so an offer from an
// earlier check stays installable. Only a manifest that was read in full replaces or clears it.
asio::awaitable<nucleo::Resultado<std::optional<OfertaAtualizacao>, FalhaAtualizacao>> Atualizador::verificar() {
    // Keeps the object alive while the coroutine is suspended, even if the caller drops its own
    // pointer.
    auto eu = shared_from_this();
    api::RequisicaoHttp pedido;
    pedido.url = configuracao_.endereco_manifesto;
    pedido.somente_https = true;
    pedido.limite_corpo = limite_manifesto;
    pedido.corpo_so_em_2xx = true;
    auto resposta = co_await http_manifesto_->enviar(std::move(pedido));
    if (!resposta) {
        LOG_WARN(alvo_atualizacao, "[atualizacao] manifesto: {}", para_o_log(resposta.erro()));
        co_return falha(falha_http(resposta.erro()));
    }
    // Tested before falha_corpo, so an error status is reported as such even if its body also
    // failed.
    if (resposta->status < 200 || resposta->status > 299)
        co_return falha(FalhaAtualizacao{ErroAtualizacao::resposta, "", {}, resposta->status});
    // The request can succeed as a whole and still carry a body failure, so a good status alone
    // does not mean that the body is complete.
    if (resposta->falha_corpo) {
        LOG_WARN(alvo_atualizacao, "[atualizacao] manifesto: {}", para_o_log(*resposta->falha_corpo));
        co_return falha(falha_http(*resposta->falha_corpo));
    }
    auto manifesto = ler_manifesto(resposta->corpo);
    if (!manifesto) {
        LOG_WARN(alvo_atualizacao, "[atualizacao] manifesto inválido: {}", manifesto.erro().detalhe);
        co_return falha(FalhaAtualizacao{ErroAtualizacao::manifesto, manifesto.erro().detalhe, {}, 0});
    }
    // Taken only after the last co_await: a mutex held across a suspension could be released on
    // another thread, which std::mutex forbids.
    std::lock_guard g(trava_);
    // An equal version counts as no update too. Clearing the offer makes an id handed out earlier
    // stop working.
    if (comparar_versoes(manifesto->versao_lida, versao_atual_) <= 0) {
        oferta_.reset();
        co_return std::optional<OfertaAtualizacao>{};
    }
    // Each check that finds a newer version gets a new id, even for the same version. If the first
    // check gave 1 and the second gave 2, asking to install 1 fails with oferta_desconhecida.
    const std::uint64_t id = proximo_id_++;
    // Copies the texts out of the manifest before it is moved into oferta_ below; in the reverse
    // order they would be read from a moved-from object.
    OfertaAtualizacao oferta{id, manifesto->versao, configuracao_.versao_atual, manifesto->notas, manifesto->data};
    LOG_INFO(alvo_atualizacao, "[atualizacao] versão {} disponível (esta é {})", oferta.versao, oferta.versao_atual);
    oferta_.emplace(id, std::move(*manifesto));
    co_return std::optional<OfertaAtualizacao>(std::move(oferta));
}

asio::awaitable<nucleo::Resultado<void, FalhaAtualizacao>> Atualizador::baixar_e_instalar(
    std::uint64_t id, std::function<void(const EventoDownload&)> ao_progredir) {
    auto eu = shared_from_this();
    // A private copy, so a verificar that runs during the download can replace or clear oferta_
    // without changing the package being installed.
    std::optional<ManifestoAtualizacao> manifesto;
    {
        std::lock_guard g(trava_);
        if (oferta_ && oferta_->first == id) manifesto = oferta_->second;
    }
    if (!manifesto) co_return falha(FalhaAtualizacao{ErroAtualizacao::oferta_desconhecida, "", {}, 0});
    // exchange sets the flag and returns its previous value in one atomic step, so of two
    // simultaneous calls only one sees false. The loser leaves before liberar exists and therefore
    // does not clear the winner's flag.
    if (instalando_.exchange(true)) co_return falha(FalhaAtualizacao{ErroAtualizacao::em_andamento, "", {}, 0});
    // Clears the flag on every exit from here on, including exceptions. It is declared after eu
    // and so destroyed before it, while the object it refers to is still alive.
    struct Liberar {
        std::atomic<bool>& instalando;
        ~Liberar() { instalando = false; }
    } liberar{instalando_};
    // criar checked only the manifest address; the package address comes from the manifest and has
    // to be checked here.
    if (!endereco_https(manifesto->pacote.url))
        co_return falha(FalhaAtualizacao{ErroAtualizacao::endereco_inseguro, "", {}, 0});

    // Antes de qualquer byte baixado: uma pasta que não aceita escrita falha aqui.
    // Em optional: o co_spawn do Asio pede um resultado que nasça vazio.
    auto preparar = [caminho = configuracao_.executavel] {
        return std::optional(InstalacaoPreparada::preparar(caminho));
    };
    auto preparada_opcional = co_await nucleo::executar_bloqueante(bloqueio_, std::move(preparar));
    // Two layers: the optional exists for the sake of Asio and is filled by the lambda, while the
    // result inside it tells whether the preparation worked.
    auto& preparada = *preparada_opcional;
    if (!preparada) {
        const FalhaInstalacao& f = preparada.erro();
        LOG_WARN(alvo_atualizacao, "[atualizacao] {}: {}", configuracao_.executavel.string(), f.detalhe);
        // Only the lack of permission keeps its own type; any other preparation failure is
        // reported as destino.
        co_return falha(FalhaAtualizacao{f.tipo == ErroInstalacao::pasta_sem_permissao ? ErroAtualizacao::pasta_sem_permissao
                                                                                        : ErroAtualizacao::destino,
                                         f.detalhe, {}, 0});
    }

    // Shared by this coroutine and the request callbacks, so the buffer lives as long as any of
    // them still holds it.
    auto download = std::make_shared<Download>();
    download->ao_progredir = ao_progredir;
    api::RequisicaoHttp pedido;
    pedido.url = manifesto->pacote.url;
    pedido.somente_https = true;
    // Nem um byte além do tamanho do manifesto.
    pedido.limite_corpo = static_cast<std::size_t>(manifesto->pacote.tamanho);
    pedido.ao_iniciar_corpo = [download, tamanho = manifesto->pacote.tamanho](std::optional<std::uint64_t> anunciado) {
        // Reserves the manifest size once so that appending pieces does not reallocate. The size
        // announced by the server is only passed on to the event and does not influence the
        // buffer.
        download->bytes.reserve(static_cast<std::size_t>(tamanho));
        if (download->ao_progredir)
            download->ao_progredir(EventoDownload{EventoDownload::Tipo::iniciado, anunciado, 0});
    };
    pedido.ao_receber_pedaco = [download](std::string_view pedaco) {
        download->bytes.append(pedaco);
        if (download->ao_progredir)
            download->ao_progredir(EventoDownload{EventoDownload::Tipo::progresso, std::nullopt, pedaco.size()});
        return true;
    };
    auto resposta = co_await http_pacote_->enviar(std::move(pedido));
    if (!resposta) {
        LOG_WARN(alvo_atualizacao, "[atualizacao] pacote: {}", para_o_log(resposta.erro()));
        co_return falha(falha_http(resposta.erro()));
    }
    if (resposta->status < 200 || resposta->status > 299)
        co_return falha(FalhaAtualizacao{ErroAtualizacao::resposta, "", {}, resposta->status});
    if (resposta->falha_corpo) {
        LOG_WARN(alvo_atualizacao, "[atualizacao] pacote: {}", para_o_log(*resposta->falha_corpo));
        co_return falha(falha_http(*resposta->falha_corpo));
    }
    // Means that the transfer ended, not that the package was accepted: the size, signature and
    // installation steps can still fail after this event.
    if (ao_progredir) ao_progredir(EventoDownload{EventoDownload::Tipo::concluido, std::nullopt, 0});
    // The body limit covers the excess and this covers the shortfall. With 1000 bytes in the
    // manifest and 990 received, the failure is tamanho and its detail gives both numbers.
    if (download->bytes.size() != manifesto->pacote.tamanho)
        co_return falha(FalhaAtualizacao{ErroAtualizacao::tamanho,
                                         fmt::format("{} bytes, o manifesto diz {}", download->bytes.size(), manifesto->pacote.tamanho),
                                         {},
                                         0});

    // A conferência vem antes de qualquer descompressão: nada do pacote é lido antes de se
    // saber quem o assinou e para que versão.
    const std::string versao = manifesto->versao;
    // The lambda owns or shares everything it uses, so it does not depend on this coroutine's
    // locals while it runs in the pool. The manifest is moved into it, which is why the version
    // was copied first for the log. It is mutable because it moves preparada out of its own
    // capture.
    auto conferir_e_instalar = [download, chave = configuracao_.chave, manifesto = std::move(*manifesto),
                                preparada = std::move(*preparada)]() mutable -> nucleo::Resultado<void, FalhaAtualizacao> {
        // O arquivo temporário sai aqui dentro, antes do resultado: quem recebe a falha já acha a
        // pasta como estava (o lambda em si pode ser destruído depois, noutra thread).
        InstalacaoPreparada instalacao = std::move(preparada);
        // The version passed is the one in the manifest, so a validly signed package whose trusted
        // comment names another version is refused. On failure instalar is never called.
        auto assinatura = verificar_pacote(chave, manifesto.pacote.assinatura, download->bytes, manifesto.versao);
        if (!assinatura)
            return falha(FalhaAtualizacao{ErroAtualizacao::assinatura, "", assinatura.erro(), 0});
        auto instalada = instalacao.instalar(download->bytes);
        if (!instalada) {
            FalhaAtualizacao f{ErroAtualizacao::instalacao, instalada.erro().detalhe, {}, 0};
            // The inner type and the system error go along because frase_da_falha needs them to
            // tell a corrupt package from a failed write.
            f.instalacao = instalada.erro().tipo;
            f.erro_sistema = instalada.erro().erro_sistema;
            return falha(std::move(f));
        }
        return {};
    };
    auto feito = co_await nucleo::executar_bloqueante(bloqueio_, std::move(conferir_e_instalar));
    if (!feito) {
        // Only a signature refusal fills this field, so it decides which of the two log messages
        // applies.
        if (feito.erro().assinatura)
            LOG_WARN(alvo_atualizacao, "[atualizacao] pacote da versão {} recusado: {}", versao,
                     descrever(*feito.erro().assinatura));
        else
            LOG_WARN(alvo_atualizacao, "[atualizacao] instalação falhou: {}", feito.erro().detalhe);
        co_return feito;
    }
    LOG_INFO(alvo_atualizacao, "[atualizacao] instalada em {}", configuracao_.executavel.string());
    co_return feito;
}

}  // namespace brivo::plataforma
