/*
 * Runs the updater end to end against a local HTTPS panel: it reads the manifest, decides whether
 * to offer a version, downloads the package, checks it and replaces a fake executable in a
 * temporary folder. Tests usually script the responses with publicar, get an offer id from
 * verificar_oferta and hand it to baixar_e_instalar, in that order, since an install needs an
 * offer. The failure tests then look at the error type, the sentence shown to the user and the
 * folder, which must hold just the old executable. Download events are gathered in Eventos, which
 * also lets a test wait for a given point of the transfer.
 */
#include "plataforma/atualizador.hpp"

#include "api/rodar_corrotina.hpp"
#include "nucleo/cancelamento.hpp"
#include "apoio/chave_minisign.hpp"
#include "apoio/painel_falso.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "pacote_teste.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

namespace brivo::plataforma {
namespace {

using teste::ChaveMinisign;
using teste::Comporta;
using teste::PainelFalso;
using teste::RespostaRoteirizada;
using teste_pacote::executavel_falso;
using teste_pacote::gzip;

constexpr const char* caminho_manifesto = "/tui-updates/latest.json";
constexpr const char* caminho_pacote = "/tui-updates/brivo-tui-0.1.13.gz";

// Os eventos do download, vindos da thread do motor HTTP e de quem aguarda.
struct Eventos {
    std::mutex trava;
    std::condition_variable mudou;
    std::vector<EventoDownload> lista;

    // The returned function keeps a pointer to this object, so the Eventos must outlive the
    // download that calls it.
    std::function<void(const EventoDownload&)> receptor() {
        return [this](const EventoDownload& e) {
            std::lock_guard g(trava);
            lista.push_back(e);
            mudou.notify_all();
        };
    }
    std::uint64_t bytes() {
        std::lock_guard g(trava);
        // The sum starts from a 64-bit zero because accumulate takes its result type from the
        // initial value; a plain 0 would add up in int.
        return std::accumulate(lista.begin(), lista.end(), std::uint64_t{0},
                               [](std::uint64_t s, const EventoDownload& e) { return s + e.pedaco; });
    }
    /// Espera (até 10 s) os progressos somarem `n` bytes.
    bool esperar_bytes(std::uint64_t n) {
        // The sum is repeated here instead of calling bytes(): wait_for runs the condition with
        // the mutex held, and bytes() would lock the same non-recursive mutex again. The return is
        // false if the time runs out with fewer than `n` bytes.
        std::unique_lock g(trava);
        return mudou.wait_for(g, std::chrono::seconds(10), [&] {
            std::uint64_t s = 0;
            for (const auto& e : lista) s += e.pedaco;
            return s >= n;
        });
    }
    std::vector<EventoDownload> copia() {
        std::lock_guard g(trava);
        return lista;
    }
};

class Atualizador : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The keys get a folder of their own, apart from pasta_, so that arquivos_na_pasta counts
        // nothing but what the installation leaves behind.
        chaves_ = new testes::PastaTemporaria;
        chave_ = new ChaveMinisign(chaves_->caminho / "a");
        outra_ = new ChaveMinisign(chaves_->caminho / "b");
    }
    static void TearDownTestSuite() {
        delete outra_;
        delete chave_;
        delete chaves_;
    }

    void SetUp() override {
        // Each test starts with the old version on disk, executable by its owner; the tests
        // compare against this content to tell whether the file was touched.
        executavel_ = pasta_.caminho / "brivo-tui";
        teste::gravar_conteudo(executavel_, velho_);
        ::chmod(executavel_.c_str(), 0755);
    }

    ConfiguracaoAtualizador configuracao(std::string endereco = "") {
        ConfiguracaoAtualizador c;
        // With no address given, the manifest comes from the fixture's panel; tests pass another
        // one to reach a plain http server, a foreign certificate or a closed port.
        c.endereco_manifesto = endereco.empty() ? painel_.base_url() + caminho_manifesto : endereco;
        c.chave = *ler_chave_publica(chave_->publica_base64());
        // The reference point for the version cases: 0.1.13 is newer than this, 0.1.11 is older.
        c.versao_atual = "0.1.12";
        c.executavel = executavel_;
        c.http.prazo_total = std::chrono::seconds(20);
        // Answers that no variable is set, so that what the client asks through this function does
        // not depend on the machine running the tests.
        c.http.ambiente = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        // A AC do servidor local só é aceita aqui, nos testes.
        c.http.raizes_extras_pem = painel_.certificado_pem();
        return c;
    }

    std::shared_ptr<plataforma::Atualizador> atualizador() {
        auto a = plataforma::Atualizador::criar(configuracao(), bloqueio_);
        EXPECT_TRUE(a.ok());
        return *a;
    }

    static std::string manifesto(const std::string& versao, const std::string& url, std::uint64_t tamanho,
                                 const std::string& minisig) {
        // The signature field carries the whole .minisig text in base64, since it has several
        // lines. Size and version are whatever the caller says, which lets a test announce values
        // that do not match the package.
        return nlohmann::json{{"versao", versao},
                              {"notas", "Correções do discador."},
                              {"data", "2026-12-01T12:00:00Z"},
                              {"pacote", {{"url", url}, {"tamanho", tamanho}, {"assinatura", teste::base64(minisig)}}}}
            .dump();
    }

    /// Roteiriza o manifesto da 0.1.13 e o pacote servido (`servido`, por omissão o próprio
    /// `pacote`), assinado com `minisig`.
    void publicar(const std::string& pacote, const std::string& minisig, std::optional<std::string> servido = {},
                  RespostaRoteirizada resposta_pacote = {}) {
        // The announced size is that of `pacote`, not of `servido`. Serving pacote.substr(1)
        // therefore gives a body one byte shorter than the manifest promises.
        painel_.roteirizar("GET", caminho_manifesto,
                           RespostaRoteirizada::json(200, manifesto("0.1.13", painel_.base_url() + caminho_pacote,
                                                                    pacote.size(), minisig)));
        // Only status and body are overwritten; pauses, stalls and the missing Content-Length set
        // by the caller are kept.
        resposta_pacote.status = 200;
        resposta_pacote.corpo = servido.value_or(pacote);
        painel_.roteirizar("GET", caminho_pacote, std::move(resposta_pacote));
    }

    std::uint64_t verificar_oferta(plataforma::Atualizador& a) {
        auto oferta = teste::rodar(a.verificar());
        EXPECT_TRUE(oferta.ok() && oferta->has_value());
        // Returns 0 when there is no offer, without touching the empty result. The failed EXPECT
        // above has already marked the test, which goes on.
        return oferta.ok() && oferta->has_value() ? (*oferta)->id : 0;
    }

    std::size_t arquivos_na_pasta() {
        std::size_t n = 0;
        // Counts the entries next to the executable: 1 is the executable alone, 2 means a
        // temporary file is there as well.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(pasta_.caminho)) ++n;
        return n;
    }

    static inline testes::PastaTemporaria* chaves_ = nullptr;
    static inline ChaveMinisign* chave_ = nullptr;
    static inline ChaveMinisign* outra_ = nullptr;

    PainelFalso painel_{PainelFalso::Opcoes{.https = true}};
    // A thread_pool cannot be copied, so the updaters made by the tests work on this very pool and
    // must be gone before the fixture is.
    asio::thread_pool bloqueio_{2};
    testes::PastaTemporaria pasta_;
    std::filesystem::path executavel_;
    const std::string velho_ = executavel_falso("versao-0.1.12");
    const std::string novo_ = executavel_falso("versao-0.1.13", 64 * 1024);
};

TEST_F(Atualizador, OfereceSoUmaVersaoMaiorQueADoAplicativo) {
    // The order is that of semantic versions, not of text: 0.1.9 comes before 0.1.12 although '9'
    // sorts after '1'. A pre-release comes before its release, so 0.1.12-rc.1 is older than 0.1.12
    // while 0.2.0-rc.1 is newer, and a "+outra" suffix does not make a version greater.
    struct Caso {
        const char* versao;
        bool oferece;
    } casos[] = {
        {"0.1.13", true},   {"0.2.0-rc.1", true},    {"1.0.0", true},         {"0.1.12", false},
        {"0.1.11", false},  {"0.1.12-rc.1", false},  {"0.1.12+outra", false}, {"0.1.9", false},
    };
    // One updater goes through all the cases, so an offer made in an earlier case must not show up
    // in a later one that expects none.
    auto a = atualizador();
    for (const auto& c : casos) {
        painel_.roteirizar("GET", caminho_manifesto,
                           RespostaRoteirizada::json(200, manifesto(c.versao, "https://e.br/p.gz", 10, "x")));
        auto r = teste::rodar(a->verificar());
        // Having nothing newer is a success with an empty optional, not a failure; an error here
        // means the check itself went wrong.
        ASSERT_TRUE(r.ok()) << c.versao << ": " << frase_da_falha(r.erro(), executavel_);
        ASSERT_EQ(r->has_value(), c.oferece) << c.versao;
        if (c.oferece) {
            EXPECT_EQ((*r)->versao, c.versao);
            EXPECT_EQ((*r)->versao_atual, "0.1.12");
            EXPECT_EQ((*r)->notas, "Correções do discador.");
            EXPECT_EQ((*r)->data, "2026-12-01T12:00:00Z");
        }
    }
}

TEST_F(Atualizador, ManifestoSoPorHttps) {
    PainelFalso http;  // sem TLS
    // Um endereço http nem chega a criar o atualizador.
    EXPECT_FALSE(plataforma::Atualizador::criar(configuracao(http.base_url() + caminho_manifesto), bloqueio_).ok());

    auto a = atualizador();
    // The plain http address is tried in the two places a server controls: the target of a
    // redirect, which ends as a network failure, and the package url, which makes the manifest
    // invalid. The oversized body has 65537 bytes, one more than the limit, and ends as a network
    // failure before its content matters.
    struct Caso {
        const char* nome;
        RespostaRoteirizada resposta;
        ErroAtualizacao erro;
    } casos[] = {
        {"redirecionado para http", RespostaRoteirizada::redirecionar(302, http.base_url() + caminho_manifesto),
         ErroAtualizacao::rede},
        {"pacote http", RespostaRoteirizada::json(200, manifesto("0.1.13", http.base_url() + caminho_pacote, 10, "x")),
         ErroAtualizacao::manifesto},
        {"404", RespostaRoteirizada::json(404, "{}"), ErroAtualizacao::resposta},
        {"acima de 64 KiB", RespostaRoteirizada::json(200, std::string(64 * 1024 + 1, ' ')), ErroAtualizacao::rede},
        {"não é manifesto", RespostaRoteirizada::json(200, R"({"versao": "0.1.13"})"), ErroAtualizacao::manifesto},
    };
    for (auto& c : casos) {
        painel_.roteirizar("GET", caminho_manifesto, c.resposta);
        auto r = teste::rodar(a->verificar());
        ASSERT_FALSE(r.ok()) << c.nome;
        EXPECT_EQ(r.erro().tipo, c.erro) << c.nome << ": " << frase_da_falha(r.erro(), executavel_);
    }
    // The error type alone would not show whether a request went out in clear text; the empty log
    // does.
    EXPECT_TRUE(http.diario().empty()) << "o servidor http recebeu um pedido";
}

// Um servidor https com certificado de outra AC (a do painel dos testes é a única aceita além das
// embutidas) e uma porta fechada falham como falta de conexão.
TEST_F(Atualizador, CertificadoNaoConfiavelOuPortaFechadaSemConexao) {
    PainelFalso estranho{PainelFalso::Opcoes{.https = true}};
    estranho.roteirizar("GET", caminho_manifesto,
                        RespostaRoteirizada::json(200, manifesto("0.1.13", "https://e.br/p.gz", 10, "x")));
    // Port 0 asks the system for a free port. The acceptor closes at the end of the block, which
    // leaves a port number where nobody is listening.
    std::uint16_t fechada = 0;
    {
        asio::io_context ctx;
        asio::ip::tcp::acceptor a(ctx, {asio::ip::make_address("127.0.0.1"), 0});
        fechada = a.local_endpoint().port();
    }
    const std::string enderecos[] = {estranho.base_url() + caminho_manifesto,
                                     "https://127.0.0.1:" + std::to_string(fechada) + caminho_manifesto};
    for (const auto& endereco : enderecos) {
        auto a = plataforma::Atualizador::criar(configuracao(endereco), bloqueio_);
        ASSERT_TRUE(a.ok());
        auto r = teste::rodar((*a)->verificar());
        ASSERT_FALSE(r.ok()) << endereco;
        EXPECT_EQ(r.erro().tipo, ErroAtualizacao::sem_conexao) << endereco << ": " << r.erro().detalhe;
    }
    // The server had a valid manifest ready, so the failure has to come from the certificate and
    // not from the answer.
    EXPECT_TRUE(estranho.diario().empty()) << "o pedido passou do aperto de mão TLS";
}

TEST_F(Atualizador, PacoteBomInstaladoComOsEventosDeProgresso) {
    const std::string pacote = gzip(novo_);
    publicar(pacote, chave_->assinar(pacote, "timestamp:1765000000\tfile:brivo-tui.gz\tversao:0.1.13"));
    auto a = atualizador();
    const auto id = verificar_oferta(*a);
    Eventos eventos;
    auto r = teste::rodar(a->baixar_e_instalar(id, eventos.receptor()));
    ASSERT_TRUE(r.ok()) << frase_da_falha(r.erro(), executavel_);

    // Compared inside EXPECT_TRUE so that a failure does not print two whole binaries.
    EXPECT_TRUE(teste::conteudo_do_arquivo(executavel_) == novo_);
    struct stat info {};
    ASSERT_EQ(::stat(executavel_.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky; the new file must have exactly the 0755 of the old one.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(arquivos_na_pasta(), 1u);
    auto lista = eventos.copia();
    // The start, at least one piece and the end.
    ASSERT_GE(lista.size(), 3u);
    EXPECT_EQ(lista.front().tipo, EventoDownload::Tipo::iniciado);
    EXPECT_EQ(lista.front().tamanho, pacote.size());
    EXPECT_EQ(lista.back().tipo, EventoDownload::Tipo::concluido);
    // Progress counts the compressed bytes that travel, not the size of the installed executable.
    EXPECT_EQ(eventos.bytes(), pacote.size());

    // A oferta foi consumida? Não: outra instalação da mesma oferta é permitida, mas a
    // verificação seguinte (agora sem versão nova) a retira.
    painel_.roteirizar("GET", caminho_manifesto,
                       RespostaRoteirizada::json(200, manifesto("0.1.12", "https://e.br/p.gz", 10, "x")));
    auto nada = teste::rodar(a->verificar());
    ASSERT_TRUE(nada.ok());
    EXPECT_FALSE(nada->has_value());
    // The id was good for the first install, but the check in between found nothing newer and
    // withdrew the offer, so the same id is now unknown.
    auto sem_oferta = teste::rodar(a->baixar_e_instalar(id, {}));
    ASSERT_FALSE(sem_oferta.ok());
    EXPECT_EQ(sem_oferta.erro().tipo, ErroAtualizacao::oferta_desconhecida);
}

TEST_F(Atualizador, ProgressoAos25PorCentoDepoisDe250De1000Bytes) {
    const std::string pacote = executavel_falso("mil", 1000);  // não é gzip: a instalação falha no fim
    auto pausa = std::make_shared<Comporta>();
    RespostaRoteirizada resposta;
    resposta.pausa_no_corpo = pausa;
    resposta.bytes_antes_da_pausa = 250;
    publicar(pacote, chave_->assinar(pacote, "versao:0.1.13"), {}, resposta);
    auto a = atualizador();
    const auto id = verificar_oferta(*a);

    Eventos eventos;
    std::optional<nucleo::Resultado<void, FalhaAtualizacao>> resultado;
    // rodar blocks until the install ends, so it runs in another thread while this one watches the
    // events and opens the gate.
    std::thread download([&] { resultado.emplace(teste::rodar(a->baixar_e_instalar(id, eventos.receptor()))); });
    const bool chegou = eventos.esperar_bytes(250);
    // Copied before the gate opens: with the server held at byte 250, this list shows just what
    // was reported up to there.
    const auto ate_a_pausa = eventos.copia();
    pausa->soltar();
    // The gate is opened and the thread joined before the first ASSERT. An ASSERT returns from the
    // test, and destroying a std::thread that is still joinable ends the whole process.
    download.join();

    ASSERT_TRUE(chegou);
    ASSERT_FALSE(ate_a_pausa.empty());
    EXPECT_EQ(ate_a_pausa.front().tipo, EventoDownload::Tipo::iniciado);
    ASSERT_EQ(ate_a_pausa.front().tamanho, 1000u);
    std::uint64_t baixado = 0;
    for (const auto& e : ate_a_pausa) {
        EXPECT_NE(e.tipo, EventoDownload::Tipo::concluido);
        baixado += e.pedaco;
    }
    EXPECT_EQ(baixado, 250u);
    // Multiplied before dividing because these are integers: 250 * 100 / 1000 gives 25, while 250
    // / 1000 would already be 0.
    EXPECT_EQ(baixado * 100 / *ate_a_pausa.front().tamanho, 25u);

    EXPECT_EQ(eventos.bytes(), 1000u);
    // The end event speaks of the transfer, not of the install: it arrives even though the package
    // is then refused and the old executable stays.
    EXPECT_EQ(eventos.copia().back().tipo, EventoDownload::Tipo::concluido);
    ASSERT_TRUE(resultado && !resultado->ok());
    EXPECT_EQ(resultado->erro().tipo, ErroAtualizacao::instalacao);
    EXPECT_TRUE(teste::conteudo_do_arquivo(executavel_) == velho_);
}

TEST_F(Atualizador, TamanhoNaoAnunciadoChegaVazioNoInicio) {
    const std::string pacote = gzip(novo_);
    RespostaRoteirizada resposta;
    resposta.sem_content_length = true;
    publicar(pacote, chave_->assinar(pacote, "versao:0.1.13"), {}, resposta);
    auto a = atualizador();
    Eventos eventos;
    auto r = teste::rodar(a->baixar_e_instalar(verificar_oferta(*a), eventos.receptor()));
    ASSERT_TRUE(r.ok()) << frase_da_falha(r.erro(), executavel_);
    auto lista = eventos.copia();
    ASSERT_FALSE(lista.empty());
    EXPECT_EQ(lista.front().tipo, EventoDownload::Tipo::iniciado);
    // The size in the start event comes from the response. The manifest announces one too, but it
    // does not fill the gap when the server sends none.
    EXPECT_FALSE(lista.front().tamanho.has_value());
    EXPECT_EQ(eventos.bytes(), pacote.size());
    EXPECT_TRUE(teste::conteudo_do_arquivo(executavel_) == novo_);
}

TEST_F(Atualizador, PacoteRecusadoDeixaOExecutavelIdentico) {
    const std::string pacote = gzip(novo_);
    std::string adulterado = pacote;
    // Flips one bit in the middle and keeps the length, so the size check cannot catch it and the
    // signature has to.
    adulterado[adulterado.size() / 2] ^= 0x01;
    const std::string antigo = gzip(executavel_falso("versao-0.1.11", 64 * 1024));
    // `assinado` sets the size in the manifest, and `servido`, when present, replaces the body.
    // publicar announces 0.1.13 in each case, so the old package fails on the version in its
    // signed comment although the signature itself matches. `assinatura` is filled in only where
    // the signature is the reason; one byte less is reported as tamanho and one byte more as rede.
    struct Caso {
        const char* nome;
        std::string assinado;
        std::string minisig;
        std::optional<std::string> servido;
        ErroAtualizacao erro;
        std::optional<ErroAssinatura> assinatura;
    } casos[] = {
        {"pacote adulterado", pacote, chave_->assinar(pacote, "versao:0.1.13"), adulterado, ErroAtualizacao::assinatura,
         ErroAssinatura::pacote_adulterado},
        {"pacote antigo bem assinado, servido como 0.1.13", antigo, chave_->assinar(antigo, "versao:0.1.11"), {},
         ErroAtualizacao::assinatura, ErroAssinatura::versao_divergente},
        {"assinado por outra chave", pacote, outra_->assinar(pacote, "versao:0.1.13"), {}, ErroAtualizacao::assinatura,
         ErroAssinatura::outra_chave},
        {"menor que o manifesto", pacote, chave_->assinar(pacote, "versao:0.1.13"), pacote.substr(1),
         ErroAtualizacao::tamanho, {}},
        {"maior que o manifesto", pacote, chave_->assinar(pacote, "versao:0.1.13"), pacote + "x", ErroAtualizacao::rede,
         {}},
    };
    for (auto& c : casos) {
        publicar(c.assinado, c.minisig, c.servido);
        auto a = atualizador();
        auto r = teste::rodar(a->baixar_e_instalar(verificar_oferta(*a), {}));
        ASSERT_FALSE(r.ok()) << c.nome;
        EXPECT_EQ(r.erro().tipo, c.erro) << c.nome << ": " << frase_da_falha(r.erro(), executavel_);
        EXPECT_EQ(r.erro().assinatura, c.assinatura) << c.nome;
        // Checked in each round, since the cases share one executable and one folder and a
        // leftover would spoil those that follow.
        EXPECT_TRUE(teste::conteudo_do_arquivo(executavel_) == velho_) << c.nome;
        EXPECT_EQ(arquivos_na_pasta(), 1u) << c.nome;
    }
}

// Como root a permissão da pasta não vale: a pasta fica imutável (chattr +i), o que nem root
// atravessa. Sem suporte do sistema de arquivos o teste é pulado.
class PastaImutavel {
public:
    // ativa_ turns true only if the folder opened and the flags could be both read and written;
    // otherwise nothing was changed and the test can skip.
    explicit PastaImutavel(const std::filesystem::path& pasta) : fd_(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY)) {
        int flags = 0;
        if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            // Added to the flags already read, because FS_IOC_SETFLAGS writes the whole set and
            // would clear the others.
            flags |= FS_IMMUTABLE_FL;
            ativa_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~PastaImutavel() {
        // Reads the flags again and removes only the immutable one. Without this step the
        // temporary folder could not be emptied or deleted.
        int flags = 0;
        if (ativa_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    bool ativa() const { return ativa_; }

private:
    int fd_;
    bool ativa_ = false;
};

TEST_F(Atualizador, PastaSemPermissaoRecusadaAntesDoDownload) {
    const std::string pacote = gzip(novo_);
    publicar(pacote, chave_->assinar(pacote, "versao:0.1.13"));
    auto a = atualizador();
    // The offer is obtained while the folder is still writable, so the refusal that follows
    // belongs to baixar_e_instalar.
    const auto id = verificar_oferta(*a);

    // An optional, so that the lock can be lifted before the test ends and exists only when
    // running as root.
    std::optional<PastaImutavel> imutavel;
    if (::geteuid() == 0) {
        imutavel.emplace(pasta_.caminho);
        if (!imutavel->ativa()) GTEST_SKIP() << "o sistema de arquivos de /tmp não aceita chattr +i";
    } else {
        ::chmod(pasta_.caminho.c_str(), 0555);
    }
    auto r = teste::rodar(a->baixar_e_instalar(id, {}));
    // The immutable flag has to go first, as it blocks chmod too. Both are undone before the
    // ASSERTs, which may return early and would leave a folder that cannot be cleaned.
    imutavel.reset();
    ::chmod(pasta_.caminho.c_str(), 0700);

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().tipo, ErroAtualizacao::pasta_sem_permissao);
    EXPECT_TRUE(painel_.recebidas("GET", caminho_pacote).empty()) << "baixou antes de saber que não poderia instalar";
    EXPECT_TRUE(teste::conteudo_do_arquivo(executavel_) == velho_);
    const std::string frase = frase_da_falha(r.erro(), executavel_);
    EXPECT_NE(frase.find(pasta_.caminho.string()), std::string::npos) << frase;
}

// As frases da tela: em português, pela causa (o código da libcurl, o tipo da falha da
// instalação, o errno), nunca com o texto em inglês da libcurl ou do sistema.
TEST_F(Atualizador, FrasesDasFalhasEmPortugues) {
    using api::CausaErroHttp;
    // The English detail is planted on purpose. The sentences are compared in full, so any of it
    // leaking into the text breaks the match; the detail in `instalacao` does the same job.
    auto transporte = [](ErroAtualizacao tipo, CausaErroHttp causa, int codigo = 0) {
        FalhaAtualizacao f{tipo, "Some English text from libcurl", {}, 0};
        f.causa_http = causa;
        f.codigo_curl = codigo;
        return f;
    };
    auto instalacao = [](ErroInstalacao tipo, int erro = 0) {
        FalhaAtualizacao f{ErroAtualizacao::instalacao, "no ELF magic", {}, 0};
        f.instalacao = tipo;
        f.erro_sistema = erro;
        return f;
    };
    const std::string pasta = executavel_.parent_path().string();
    // The same error type can give different sentences: tempo_esgotado speaks of a server that did
    // not answer for `prazo` and of a stalled download for `parada`. Code 99 appears in its
    // sentence because `outra` has no wording of its own.
    struct Caso {
        FalhaAtualizacao falha;
        std::string frase;
    } casos[] = {
        {transporte(ErroAtualizacao::sem_conexao, CausaErroHttp::recusada),
         "Não foi possível conectar ao servidor de atualizações. Verifique a rede."},
        {transporte(ErroAtualizacao::sem_conexao, CausaErroHttp::nome),
         "O servidor de atualizações não foi encontrado (o nome dele não resolve). Verifique a rede."},
        {transporte(ErroAtualizacao::sem_conexao, CausaErroHttp::certificado),
         "O certificado do servidor de atualizações não é confiável; nada foi baixado."},
        {transporte(ErroAtualizacao::tempo_esgotado, CausaErroHttp::prazo),
         "O servidor de atualizações não respondeu a tempo. Verifique a conexão."},
        {transporte(ErroAtualizacao::tempo_esgotado, CausaErroHttp::parada),
         "O download da atualização parou de avançar. Verifique a conexão e tente de novo."},
        {transporte(ErroAtualizacao::rede, CausaErroHttp::protocolo, 1),
         "O servidor de atualizações mandou para um endereço que não é https; nada foi baixado."},
        {transporte(ErroAtualizacao::rede, CausaErroHttp::grande_demais),
         "O servidor de atualizações enviou mais dados que o permitido; nada foi instalado."},
        {transporte(ErroAtualizacao::rede, CausaErroHttp::interrompida, 18),
         "A conexão com o servidor de atualizações caiu no meio da transferência. Tente de novo."},
        {transporte(ErroAtualizacao::rede, CausaErroHttp::outra, 99),
         "A transferência com o servidor de atualizações falhou: erro 99 da libcurl."},
        {instalacao(ErroInstalacao::nao_executavel),
         "O pacote de atualização não traz um executável do Brivo Tui; nada foi instalado."},
        {instalacao(ErroInstalacao::descompressao),
         "O pacote de atualização está corrompido (não se descomprime); nada foi instalado."},
        {instalacao(ErroInstalacao::escrita, ENOSPC),
         "Não foi possível gravar a atualização em " + pasta + ": o disco está cheio. O Brivo Tui continua como estava."},
        {FalhaAtualizacao{ErroAtualizacao::interrompida, "", {}, 0},
         "A atualização foi interrompida porque o Brivo Tui está encerrando; nada foi instalado."},
    };
    for (const auto& c : casos) EXPECT_EQ(frase_da_falha(c.falha, executavel_), c.frase);
}

// Um pacote que para de chegar (o servidor anunciou o tamanho inteiro e cala no meio) falha pela
// velocidade mínima, com a frase dela, muito antes do prazo do pacote; nada fica na pasta.
TEST_F(Atualizador, DownloadParadoFalhaPelaVelocidadeMinima) {
    const std::string pacote = gzip(novo_);
    RespostaRoteirizada resposta;
    // The server sends the headers and then goes quiet with the connection open, so neither a
    // closed connection nor a short body can end the transfer.
    resposta.travar_apos_cabecalhos = true;
    publicar(pacote, chave_->assinar(pacote, "versao:0.1.13"), {}, resposta);
    auto c = configuracao();
    // A one-second window makes the stall show quickly, well before the 20 seconds of the general
    // deadline.
    c.velocidade_minima_pacote = {1024, std::chrono::seconds(1)};
    auto a = *plataforma::Atualizador::criar(std::move(c), bloqueio_);
    auto r = teste::rodar(a->baixar_e_instalar(verificar_oferta(*a), {}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro().tipo, ErroAtualizacao::tempo_esgotado) << r.erro().detalhe;
    // tempo_esgotado also covers a passed deadline; this sentence is what shows that the minimum
    // speed stopped the download.
    EXPECT_EQ(frase_da_falha(r.erro(), executavel_),
              "O download da atualização parou de avançar. Verifique a conexão e tente de novo.");
    EXPECT_TRUE(teste::conteudo_do_arquivo(executavel_) == velho_);
    EXPECT_EQ(arquivos_na_pasta(), 1u);
}

asio::awaitable<nucleo::Resultado<void, FalhaAtualizacao>> instalar_e_guardar(
    std::shared_ptr<plataforma::Atualizador> a, std::uint64_t id, std::function<void(const EventoDownload&)> eventos,
    std::optional<nucleo::Resultado<void, FalhaAtualizacao>>* saida) {
    // The result is also written to `saida` because ate_cancelar gives back an empty value once
    // cancelled and the real outcome would be lost. The parameters are taken by value so that the
    // coroutine owns them across suspension; what `saida` points to must outlive it.
    auto r = co_await a->baixar_e_instalar(id, std::move(eventos));
    *saida = r;
    co_return r;
}

// O fim do aplicativo no meio do download (o token das tarefas de comando cancelado): a
// transferência é interrompida e a corrotina só conclui depois de apagar o temporário.
TEST_F(Atualizador, CanceladoNoMeioDoDownloadNaoDeixaTemporario) {
    const std::string pacote = gzip(novo_);
    auto pausa = std::make_shared<Comporta>();
    RespostaRoteirizada resposta;
    resposta.pausa_no_corpo = pausa;
    resposta.bytes_antes_da_pausa = pacote.size() / 4;
    publicar(pacote, chave_->assinar(pacote, "versao:0.1.13"), {}, resposta);
    auto c = configuracao();
    c.prazo_pacote = std::chrono::seconds(20);
    auto a = *plataforma::Atualizador::criar(std::move(c), bloqueio_);
    const auto id = verificar_oferta(*a);

    Eventos eventos;
    nucleo::TokenCancelamento token;
    std::optional<nucleo::Resultado<void, FalhaAtualizacao>> instalada;
    std::size_t no_meio = 0;
    std::thread cancelar([&] {
        // Waits for the first quarter, so the temporary file is looked for while the transfer is
        // held at the gate. If the bytes never come, the token is cancelled all the same: the run
        // ends and no_meio stays 0, which fails below.
        if (eventos.esperar_bytes(pacote.size() / 4)) no_meio = arquivos_na_pasta();
        token.cancelar();
    });
    auto r = teste::rodar(nucleo::ate_cancelar(token, instalar_e_guardar(a, id, eventos.receptor(), &instalada)));
    cancelar.join();
    // Opened only after the coroutine has finished, so the download cannot have ended because the
    // rest of the body arrived. It also lets the panel finish its response.
    pausa->soltar();

    EXPECT_EQ(no_meio, 2u) << "o temporário reservado ao lado do executável durante o download";
    EXPECT_FALSE(r.has_value());
    // A filled value proves the install ran to its end after the cancellation instead of being
    // dropped halfway, which is what gives it the chance to remove the temporary file.
    ASSERT_TRUE(instalada.has_value());
    ASSERT_FALSE(instalada->ok());
    EXPECT_EQ(instalada->erro().tipo, ErroAtualizacao::interrompida) << instalada->erro().detalhe;
    EXPECT_EQ(arquivos_na_pasta(), 1u);
    EXPECT_TRUE(teste::conteudo_do_arquivo(executavel_) == velho_);
}

}  // namespace
}  // namespace brivo::plataforma
