#include "plataforma/instalacao_executavel.hpp"

#include "apoio/chave_minisign.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "pacote_teste.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>
#include <set>
#include <thread>

namespace brivo::plataforma {
namespace {

using teste::gravar_conteudo;
using teste::conteudo_do_arquivo;
using teste_pacote::executavel_falso;
using teste_pacote::gzip;

std::size_t arquivos_na_pasta(const std::filesystem::path& pasta) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(pasta)) ++n;
    return n;
}

std::set<std::string> nomes_na_pasta(const std::filesystem::path& pasta) {
    std::set<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(pasta)) nomes.insert(e.path().filename().string());
    return nomes;
}

/// Põe a última escrita de `caminho` (o próprio link, se for um) `idade` no passado.
void envelhecer(const std::filesystem::path& caminho, std::chrono::seconds idade) {
    const timespec quando{std::time(nullptr) - static_cast<std::time_t>(idade.count()), 0};
    const timespec tempos[2] = {quando, quando};
    ASSERT_EQ(::utimensat(AT_FDCWD, caminho.c_str(), tempos, AT_SYMLINK_NOFOLLOW), 0) << caminho;
}

TEST(InstalacaoExecutavel, TrocaOExecutavelPeloPacote) {
    testes::PastaTemporaria pasta;
    const auto exe = pasta.caminho / "brivo-tui";
    gravar_conteudo(exe, executavel_falso("velho"));
    ::chmod(exe.c_str(), 0700);
    const std::string novo = executavel_falso("novo", 300 * 1024);

    auto preparada = InstalacaoPreparada::preparar(exe);
    ASSERT_TRUE(preparada.ok()) << preparada.erro().detalhe;
    EXPECT_EQ(preparada->temporario().parent_path(), pasta.caminho);
    auto instalada = preparada->instalar(gzip(novo));
    ASSERT_TRUE(instalada.ok()) << instalada.erro().detalhe;

    EXPECT_TRUE(conteudo_do_arquivo(exe) == novo);
    struct stat info {};
    ASSERT_EQ(::stat(exe.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(arquivos_na_pasta(pasta.caminho), 1u) << "sobrou o temporário";
}

TEST(InstalacaoExecutavel, FalhaDeixaOExecutavelIntactoESemTemporario) {
    const std::string valido = gzip(executavel_falso("novo"));
    struct Caso {
        const char* nome;
        std::string pacote;
        ErroInstalacao erro;
    } casos[] = {
        {"não é gzip", executavel_falso("cru"), ErroInstalacao::descompressao},
        {"gzip cortado", valido.substr(0, valido.size() / 2), ErroInstalacao::descompressao},
        {"lixo depois do gzip", valido + "lixo", ErroInstalacao::descompressao},
        {"gzip de um script", gzip("#!/bin/sh\nrm -rf ~\n"), ErroInstalacao::nao_executavel},
        {"gzip de três bytes", gzip("\x7f" "EL"), ErroInstalacao::nao_executavel},
        {"vazio", "", ErroInstalacao::descompressao},
    };
    for (const auto& c : casos) {
        testes::PastaTemporaria pasta;
        const auto exe = pasta.caminho / "brivo-tui";
        const std::string velho = executavel_falso("velho");
        gravar_conteudo(exe, velho);
        auto preparada = InstalacaoPreparada::preparar(exe);
        ASSERT_TRUE(preparada.ok()) << c.nome;
        auto r = preparada->instalar(c.pacote);
        ASSERT_FALSE(r.ok()) << c.nome;
        EXPECT_EQ(r.erro().tipo, c.erro) << c.nome << ": " << r.erro().detalhe;
        EXPECT_TRUE(conteudo_do_arquivo(exe) == velho) << c.nome;
        EXPECT_EQ(arquivos_na_pasta(pasta.caminho), 1u) << c.nome;
    }
}

TEST(InstalacaoExecutavel, PreparadaENaoInstaladaApagaOTemporario) {
    testes::PastaTemporaria pasta;
    const auto exe = pasta.caminho / "brivo-tui";
    gravar_conteudo(exe, executavel_falso("velho"));
    {
        auto preparada = InstalacaoPreparada::preparar(exe);
        ASSERT_TRUE(preparada.ok());
        EXPECT_EQ(arquivos_na_pasta(pasta.caminho), 2u);
    }
    EXPECT_EQ(arquivos_na_pasta(pasta.caminho), 1u);
    auto pasta_como_destino = InstalacaoPreparada::preparar(pasta.caminho);
    ASSERT_FALSE(pasta_como_destino.ok());
    EXPECT_EQ(pasta_como_destino.erro().tipo, ErroInstalacao::destino_invalido);
}

// Quem lê o executável enquanto ele é trocado vê o velho ou o novo inteiro: quem já o tinha
// aberto continua no velho, e cada abertura nova vê um dos dois, nunca uma mistura.
TEST(InstalacaoExecutavel, LeitorDuranteATrocaVeVelhoOuNovo) {
    testes::PastaTemporaria pasta;
    const auto exe = pasta.caminho / "brivo-tui";
    const std::string velho = executavel_falso("velho", 2 * 1024 * 1024);
    const std::string novo = executavel_falso("novo", 2 * 1024 * 1024);
    gravar_conteudo(exe, velho);
    std::FILE* aberto = std::fopen(exe.c_str(), "rb");
    ASSERT_NE(aberto, nullptr);
    std::string metade(velho.size() / 2, '\0');
    ASSERT_EQ(std::fread(metade.data(), 1, metade.size(), aberto), metade.size());

    std::atomic<bool> fim{false};
    std::atomic<int> misturas{0}, leituras{0};
    std::thread leitor([&] {
        // Limitado: no máximo 10.000 leituras, e para assim que a troca acaba.
        for (int i = 0; i < 10000 && !fim; ++i) {
            const std::string lido = conteudo_do_arquivo(exe);
            if (lido != velho && lido != novo) ++misturas;
            ++leituras;
        }
    });
    auto preparada = InstalacaoPreparada::preparar(exe);
    ASSERT_TRUE(preparada.ok());
    auto r = preparada->instalar(gzip(novo));
    fim = true;
    leitor.join();
    ASSERT_TRUE(r.ok()) << r.erro().detalhe;
    EXPECT_EQ(misturas, 0) << "em " << leituras << " leituras";

    std::string resto(velho.size() - metade.size(), '\0');
    ASSERT_EQ(std::fread(resto.data(), 1, resto.size(), aberto), resto.size());
    std::fclose(aberto);
    EXPECT_TRUE(metade + resto == velho) << "quem já tinha o arquivo aberto o viu mudar";
    EXPECT_TRUE(conteudo_do_arquivo(exe) == novo);
}

// A pasta de uma instalação do sistema: como root, a permissão da pasta não vale, então o
// teste roda a preparação num processo filho que vira "nobody".
TEST(InstalacaoExecutavel, PastaSemPermissaoFalhaNaPreparacao) {
    testes::PastaTemporaria pasta;
    ::chmod(pasta.caminho.c_str(), 0755);
    const auto exe = pasta.caminho / "brivo-tui";
    const std::string velho = executavel_falso("velho");
    gravar_conteudo(exe, velho);
    ::chmod(exe.c_str(), 0755);
    auto preparar_sem_permissao = [&]() -> std::optional<ErroInstalacao> {
        auto r = InstalacaoPreparada::preparar(exe);
        if (r.ok()) return std::nullopt;
        return r.erro().tipo;
    };
    if (::geteuid() != 0) {
        ::chmod(pasta.caminho.c_str(), 0555);
        auto erro = preparar_sem_permissao();
        ::chmod(pasta.caminho.c_str(), 0755);
        EXPECT_EQ(erro, ErroInstalacao::pasta_sem_permissao);
    } else {
        const pid_t filho = ::fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) {
            // Só chamadas de sistema e a preparação (que não cria threads) no filho.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
            auto erro = preparar_sem_permissao();
            ::_exit(!erro ? 11 : *erro == ErroInstalacao::pasta_sem_permissao ? 0 : 12);
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
        ASSERT_TRUE(WIFEXITED(estado));
        EXPECT_EQ(WEXITSTATUS(estado), 0) << "10: setuid falhou; 11: preparou; 12: outro erro";
    }
    EXPECT_TRUE(conteudo_do_arquivo(exe) == velho);
    EXPECT_EQ(arquivos_na_pasta(pasta.caminho), 1u);
}

// Um processo morto no meio da instalação deixa o temporário ao lado do executável; a partida
// seguinte o apaga, e só ele: o nome exato que preparar() cria, arquivo comum deste usuário,
// sem escrita há mais que a idade mínima (uma instalação de outra instância pode estar viva).
TEST(InstalacaoExecutavel, PartidaRemoveSoOsTemporariosAbandonados) {
    using namespace std::chrono_literals;
    testes::PastaTemporaria pasta, fora;
    const auto exe = pasta.caminho / "brivo-tui";
    gravar_conteudo(exe, executavel_falso("atual"));
    const auto alvo_do_link = fora.caminho / "alvo";
    gravar_conteudo(alvo_do_link, "não é da pasta");
    const auto velho = idade_temporario_abandonado + 1h;

    // O nome que preparar() sorteia, para o teste não depender de uma cópia do modelo.
    std::string sorteado;
    {
        auto preparada = InstalacaoPreparada::preparar(exe);
        ASSERT_TRUE(preparada.ok());
        sorteado = preparada->temporario().filename().string();
    }
    struct Caso {
        std::string nome;
        enum { arquivo, pasta, link } tipo;
        std::chrono::seconds idade;
        bool removido;
    } casos[] = {
        {sorteado, Caso::arquivo, velho, true},
        {".brivo-tui.novo-Ab12Cd", Caso::arquivo, velho, true},
        {".brivo-tui.novo-fresco", Caso::arquivo, 0s, false},
        {".brivo-tui.novo-quase1", Caso::arquivo, idade_temporario_abandonado - 1h, false},
        {".brivo-tui.novo-futur0", Caso::arquivo, -48h, false},
        {".brivo-tui.novo-Pasta1", Caso::pasta, velho, false},
        {".brivo-tui.novo-Link01", Caso::link, velho, false},
        {".brivo-tui.novo-", Caso::arquivo, velho, false},
        {".brivo-tui.novo-abc12", Caso::arquivo, velho, false},
        {".brivo-tui.novo-abc1234", Caso::arquivo, velho, false},
        {".brivo-tui.novo-ab.c12", Caso::arquivo, velho, false},
        {"brivo-tui.novo-abc123", Caso::arquivo, velho, false},
        {".outro.novo-abc123", Caso::arquivo, velho, false},
        {".brivo-tui.velho-abc123", Caso::arquivo, velho, false},
    };
    for (const auto& c : casos) {
        const auto caminho = pasta.caminho / c.nome;
        if (c.tipo == Caso::arquivo) gravar_conteudo(caminho, executavel_falso("restos"));
        if (c.tipo == Caso::pasta) {
            std::filesystem::create_directory(caminho);
            gravar_conteudo(caminho / "dentro", "fica");
        }
        if (c.tipo == Caso::link) std::filesystem::create_symlink(alvo_do_link, caminho);
        envelhecer(caminho, c.idade);
    }
    envelhecer(exe, velho);
    envelhecer(alvo_do_link, velho);
    // Como root, o de outro usuário também tem que ficar.
    const std::string alheio = ".brivo-tui.novo-Alhei0";
    if (::geteuid() == 0) {
        gravar_conteudo(pasta.caminho / alheio, "de outro usuário");
        ASSERT_EQ(::chown((pasta.caminho / alheio).c_str(), 65534, 65534), 0);
        envelhecer(pasta.caminho / alheio, velho);
    }
    std::set<std::string> esperados = nomes_na_pasta(pasta.caminho);
    for (const auto& c : casos)
        if (c.removido) esperados.erase(c.nome);

    EXPECT_EQ(remover_temporarios_abandonados(exe), 2u);
    EXPECT_EQ(nomes_na_pasta(pasta.caminho), esperados);
    EXPECT_TRUE(std::filesystem::exists(pasta.caminho / ".brivo-tui.novo-Pasta1" / "dentro"));
    EXPECT_EQ(conteudo_do_arquivo(alvo_do_link), "não é da pasta");
    // De novo, nada mais a remover.
    EXPECT_EQ(remover_temporarios_abandonados(exe), 0u);
}

// A pasta que não existe, que é um arquivo, que este usuário não lê ou não altera: nada
// removido e nenhuma falha (a partida segue).
TEST(InstalacaoExecutavel, PartidaSemAcessoAPastaNaoRemoveNada) {
    using namespace std::chrono_literals;
    testes::PastaTemporaria pasta;
    gravar_conteudo(pasta.caminho / "arquivo", "não é pasta");
    EXPECT_EQ(remover_temporarios_abandonados(pasta.caminho / "nao-existe" / "brivo-tui"), 0u);
    EXPECT_EQ(remover_temporarios_abandonados(pasta.caminho / "arquivo" / "brivo-tui"), 0u);

    // Uma pasta que se lê mas não se altera, com um temporário velho do usuário, e uma que
    // nem se lê. Como root a permissão não vale: um filho que vira "nobody" faz a parte dele.
    const auto so_leitura = pasta.caminho / "so-leitura";
    const auto fechada = pasta.caminho / "fechada";
    std::filesystem::create_directory(so_leitura);
    std::filesystem::create_directory(fechada);
    const auto restos = so_leitura / ".brivo-tui.novo-Ab12Cd";
    gravar_conteudo(restos, "restos");
    gravar_conteudo(fechada / ".brivo-tui.novo-Ab12Cd", "restos");
    envelhecer(restos, idade_temporario_abandonado + 1h);
    envelhecer(fechada / ".brivo-tui.novo-Ab12Cd", idade_temporario_abandonado + 1h);
    ::chmod(pasta.caminho.c_str(), 0755);
    ::chmod(so_leitura.c_str(), 0555);
    ::chmod(fechada.c_str(), 0);
    auto remover = [&] {
        return remover_temporarios_abandonados(so_leitura / "brivo-tui") + remover_temporarios_abandonados(fechada / "brivo-tui");
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(remover(), 0u);
    } else {
        ASSERT_EQ(::chown(restos.c_str(), 65534, 65534), 0);
        const pid_t filho = ::fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) {
            // Só chamadas de sistema e a remoção (sem threads; o log não foi iniciado) no filho.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
            ::_exit(remover() == 0 ? 0 : 11);
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
        ASSERT_TRUE(WIFEXITED(estado));
        EXPECT_EQ(WEXITSTATUS(estado), 0) << "10: setuid falhou; 11: removeu";
    }
    ::chmod(so_leitura.c_str(), 0755);
    ::chmod(fechada.c_str(), 0755);
    EXPECT_TRUE(std::filesystem::exists(restos));
    EXPECT_TRUE(std::filesystem::exists(fechada / ".brivo-tui.novo-Ab12Cd"));
}

}  // namespace
}  // namespace brivo::plataforma
